// SPDX-License-Identifier: MIT
#include "WorkerPool.h"

#include <Ostrind/Core/MemUtil.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Ostrind {
namespace Core {
namespace Details {

namespace {

using Clock = std::chrono::steady_clock;

// A frame is split only where every band has at least this much work (RunInBands' cost): waking a
// worker costs a few microseconds, converting 256 KiB of output through libyuv some tens.
constexpr std::size_t kMinBandCost = std::size_t{256} << 10;
// New workers start only as far as the work split so far pays for them: one per this much of it,
// in all frames since the pool started. A process that converts one picture (a thumbnail) then
// starts as many threads as that picture keeps busy, where one per core would cost it more to
// start than they give; a player's frames reach the whole count within a few frames. Once
// started, a worker takes bands of kMinBandCost.
constexpr std::size_t kMinSpawnCost = std::size_t{4} << 20;
// How long a worker that ran bands keeps looking for the next job before it sleeps: frames
// converted one after another (a sheet, a batch, a decoder running ahead) then find their workers
// awake. At most this much processor time per worker and job, and nothing while no frames come.
constexpr auto kWorkerLinger = std::chrono::microseconds(50);
// How long a caller done with its bands waits for the workers' last ones before it sleeps: a band
// takes microseconds, a wake-up from sleep as long as many bands.
constexpr auto kCallerLinger = std::chrono::microseconds(200);
// Bands per thread taking part, so that a worker that wakes late does not hold up the end.
constexpr std::size_t kBandsPerThread = 3;
// A worker lingers after a job only while jobs come this soon after the one before: at a player's
// pace (a frame every 16 ms) the spinning would be all the processor time the pool costs.
constexpr auto kLingerPays = 4 * kWorkerLinger;
// A sleeping worker takes tens of microseconds to wake, and its wake-up costs about a hundred of
// processor time (cold caches on an idle core): a frame claims one sleeping worker per this much
// of its (estimated) time on one thread, so that workers come while there is work left for them
// and cost less than they give. Lingering workers start at once.
constexpr auto kWorkPerSleepingWorker = std::chrono::microseconds(150);
// A job is late when its workers' last bands end this long after the caller's own (plus two of
// its bands): they were preempted, the machine has no core for them. Every late job halves the
// workers frames claim; every job on time adds one back; with none left, every kProbeEvery-th
// frame tries one again.
constexpr auto kLateSlack = std::chrono::microseconds(20);
constexpr unsigned kProbeEvery = 8;
// How often the machine's threads ready to run are counted (/proc/loadavg): other processes'
// threads take cores the pool cannot see from inside. Counting costs a few microseconds.
constexpr Clock::rep kRunnableEvery =
    std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(10)).count();
// After this long without a conversion, the memory blocks MemUtil keeps for reuse go back.
constexpr auto kIdleTrim = std::chrono::seconds(1);
constexpr unsigned kMaxThreads = 256;
// How long the most callers seen at once count (RecentCallers): many frames' time even at 4K.
constexpr Clock::rep kPeakWindow = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(50)).count();
constexpr Clock::rep kActivityGrain = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1)).count();

// The cores this process may run on (a container or taskset may allow fewer than the machine has).
unsigned CoreCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

// OSTRIND_THREADS as a decimal count (capped); unset, empty or anything else gives the cores.
unsigned DefaultThreads() noexcept
{
    const char* const text = std::getenv("OSTRIND_THREADS");
    if (text != nullptr && *text >= '0' && *text <= '9') {
        char* end = nullptr;
        errno = 0;
        const unsigned long count = std::strtoul(text, &end, 10);
        if (errno == 0 && *end == '\0') {
            return static_cast<unsigned>(std::min<unsigned long>(count, kMaxThreads));
        }
    }
    return CoreCount();
}

Clock::rep Now() noexcept
{
    return Clock::now().time_since_epoch().count();
}

// The threads of the whole machine ready to run or running now, as the kernel counts them in
// /proc/loadavg's fourth field ("2/345"); -1 where it cannot be read.
int ReadRunnable() noexcept
{
    const int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    char text[128];
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (length <= 0) {
        return -1;
    }
    text[length] = '\0';
    const char* field = text;
    for (int spaces = 0; spaces < 3; ++field) {
        if (*field == '\0') {
            return -1;
        }
        spaces += *field == ' ' ? 1 : 0;
    }
    int runnable = 0;
    for (; *field >= '0' && *field <= '9'; ++field) {
        runnable = runnable * 10 + (*field - '0');
    }
    return *field == '/' ? runnable : -1;
}

unsigned OnlineCpus() noexcept
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

// Spins until done() or until `limit` has passed, whichever comes first.
template <typename Done>
void Linger(Clock::duration limit, const Done& done) noexcept
{
    if (done()) {
        return;
    }
    const Clock::time_point until = Clock::now() + limit;
    for (unsigned n = 1; !done(); ++n) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (n % 64 == 0 && Clock::now() >= until) {
            return;
        }
    }
}

// Takes a mutex that is held only for moments: a waiter put to sleep would start again only after
// a wake-up, as long as many such moments.
void LockSoon(std::unique_lock<std::mutex>& lock) noexcept
{
    for (int i = 0; i < 4096; ++i) {
        if (lock.try_lock()) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

struct Job;

// Shared by the pool and the jobs that claimed it: a job's threads may still signal `wake` after
// the worker ran its part and was retired, so the record lives until the last job lets it go.
struct Worker {
    std::thread thread;
    // The worker's place among the pool's, which stays while it lives: claimed in this order, the
    // same workers take the same rows frame after frame.
    std::size_t ordinal = 0;
    std::condition_variable wake;
    // Set by a claimer under the pool's mutex while the worker is idle; taken (exchanged for null)
    // by the worker as it starts on it, or by the claimer (Job::Revoke) once no band is left.
    std::atomic<Job*> job{nullptr};
    // Set under the pool's mutex; read by a running band loop too, which then takes no new band.
    std::atomic<bool> stop{false};
    // A posted task handed to this worker, under the pool's mutex; the worker is out of the idle
    // list until it has run it.
    std::function<void()> task;
    // Spinning for its next job (Linger) rather than asleep: such a worker starts at once.
    std::atomic<bool> lingering{false};
    // The worker's own: when its last job ended, and whether jobs came soon enough after one
    // another lately for lingering to pay.
    Clock::rep lastJobEnd = 0;
    bool lingerPays = true;
};
using WorkerPtr = std::shared_ptr<Worker>;

// Set while this thread runs a band: a band that calls RunInBands again (a plane copy inside an
// effect's band) does its rows itself, as claiming workers from within a band could wait on them.
thread_local bool t_inBand = false;

// One banded call: the caller and the workers it claimed take bands by number until none is left.
struct Job {
    const BandBody* body = nullptr;
    std::size_t rows = 0;
    std::size_t granule = 1;
    std::size_t units = 0; // granules, the last one possibly short
    std::size_t bands = 0;
    // Each thread taking part starts on bands of its own, its share in order, and then helps with
    // the others'. A thread that converts the same rows of every frame finds them in its own caches
    // (a recycled picture, a decoder's frame pool); handed out first come, first served, the rows
    // moved between cores every frame, and at 1080p on 15 cores each row took twice as long.
    struct alignas(64) Share {
        std::atomic<std::size_t> next{0};
        std::size_t end = 0;
    };
    std::vector<Share> shares;
    // Claimed workers not done yet. A worker touches the job no more once it has counted itself
    // out: the caller may return at once. A claimed worker that has not taken the job from its slot
    // by the time the caller has done every band is counted out by the caller, which takes the job
    // back (Revoke): a frame never waits for a worker that is still waking up.
    std::atomic<std::size_t> pending{0};
    // The claimed workers, woken two at a time by each thread that joins in: waking all of them
    // from the caller would cost it a system call each before it starts on its own bands.
    std::vector<WorkerPtr> claimed;
    std::atomic<std::size_t> woken{0};
    std::mutex errorMutex;
    std::exception_ptr error;

    bool BandsLeft() const noexcept
    {
        for (const Share& share : shares) {
            if (share.next.load(std::memory_order_relaxed) < share.end) {
                return true;
            }
        }
        return false;
    }

    // Takes the job back from every claimed worker that has not taken it yet (Worker::job: the
    // worker's exchange and this compare-exchange, one of them wins) and counts them out.
    void Revoke() noexcept
    {
        for (const WorkerPtr& worker : claimed) {
            Job* expected = this;
            if (worker->job.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
                pending.fetch_sub(1, std::memory_order_acq_rel);
            }
        }
    }

    void WakeSome() noexcept
    {
        for (int i = 0; i < 2; ++i) {
            const std::size_t index = woken.fetch_add(1, std::memory_order_relaxed);
            if (index >= claimed.size()) {
                return;
            }
            claimed[index]->wake.notify_one();
        }
    }

    // Splits the bands into `shares` (one per thread taking part, made beforehand): the claimed
    // workers' in their order, the caller's last.
    void SplitBands(std::size_t bandCount) noexcept
    {
        bands = bandCount;
        for (std::size_t part = 0; part < shares.size(); ++part) {
            shares[part].next.store(part * bands / shares.size(), std::memory_order_relaxed);
            shares[part].end = (part + 1) * bands / shares.size();
        }
    }

    // The share a claimed worker starts on; the caller's is the last.
    std::size_t PartOf(const Worker* worker) const noexcept
    {
        for (std::size_t part = 0; part < claimed.size(); ++part) {
            if (claimed[part].get() == worker) {
                return part;
            }
        }
        return claimed.size();
    }

    // Takes bands, its own share's first, until none is left, or until `stop` (a retired
    // worker's) is set: the bands it leaves go to the others, and the caller always works until
    // the last one is taken.
    // The bands it ran.
    std::size_t Work(std::size_t part, const std::atomic<bool>* stop = nullptr) noexcept
    {
        std::size_t ran = 0;
        for (std::size_t i = 0; i < shares.size(); ++i) {
            Share& share = shares[(part + i) % shares.size()];
            for (;;) {
                if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                    return ran;
                }
                const std::size_t band = share.next.fetch_add(1, std::memory_order_relaxed);
                if (band >= share.end) {
                    break;
                }
                RunBand(band);
                ++ran;
            }
        }
        return ran;
    }

    void RunBand(std::size_t band) noexcept
    {
        const std::size_t begin = band * units / bands * granule;
        const std::size_t end = std::min(rows, (band + 1) * units / bands * granule);
        try {
            t_inBand = true;
            (*body)(begin, end);
            t_inBand = false;
        } catch (...) {
            t_inBand = false;
            const std::lock_guard<std::mutex> lock(errorMutex);
            if (!error) {
                error = std::current_exception();
            }
            // The call fails whatever the other bands do: skip those not started.
            for (Share& share : shares) {
                share.next.store(share.end, std::memory_order_relaxed);
            }
        }
    }
};

// A task must not throw: one that does ends the process here, as it would on a std::thread.
void RunTask(const std::function<void()>& task) noexcept
{
    task();
}

// One banded call on a host's executor. The tasks it posts may start late, or never: the caller
// does every band no task took and waits only for tasks that started, so a host whose threads are
// all busy (or that runs a task inside Execute) slows the call down but never holds it up.
struct HostedJob {
    Job job;
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;
    bool closed = false;

    void Run(std::size_t part) noexcept
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (closed) {
                return;
            }
            ++running;
        }
        job.Work(part);
        const std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0 && closed) {
            done.notify_all();
        }
    }

    // Once the caller has done its bands and taken every band left: no task starts on the job
    // from here on, and the ones running finish their band.
    void Close() noexcept
    {
        std::unique_lock<std::mutex> lock(mutex);
        closed = true;
        done.wait(lock, [this] { return running == 0; });
    }
};

class Pool {
public:
    // Made on first use and never destroyed, so that conversions from static destructors late in
    // exit still find it; its threads stop at exit (Shutdown) and later calls run on the caller.
    static Pool& Instance()
    {
        static Pool* const pool = new Pool();
        return *pool;
    }

    void Enter() noexcept
    {
        NotePeak(m_callers.fetch_add(1, std::memory_order_relaxed) + 1);
        EnsureStarted();
        NoteActivity();
    }

    void Leave() noexcept
    {
        NoteActivity();
        m_callers.fetch_sub(1, std::memory_order_relaxed);
    }

    void Run(std::size_t rows, std::size_t granule, std::size_t costPerRow, const BandBody& body)
    {
        granule = std::max<std::size_t>(granule, 1);
        const std::size_t units = (rows + granule - 1) / granule;
        const std::size_t maxBands = std::min(units, rows * costPerRow / kMinBandCost);
        if (maxBands >= 2 && m_workSplit.load(std::memory_order_relaxed) < kMinSpawnCost * kMaxThreads) {
            m_workSplit.fetch_add(rows * costPerRow, std::memory_order_relaxed);
        }
        if (maxBands < 2 || t_inBand || !m_running.load(std::memory_order_acquire) ||
            m_callers.load(std::memory_order_relaxed) >= static_cast<int>(m_cores)) {
            body(0, rows);
            return;
        }
        Job job;
        {
            // Claim idle workers only if nobody else is claiming at this moment and the machine
            // has cores that no caller uses; otherwise this caller does its frame alone, so that
            // many callers at once are not slowed by bands.
            std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
            if (lock.owns_lock() && m_executor) {
                const std::shared_ptr<IExecutor> executor = m_executor;
                lock.unlock();
                RunHosted(*executor, rows, granule, units, maxBands, body);
                return;
            }
            if (!lock.owns_lock() || m_target == 0) {
                // Never with the lock held: a frame done under it would hold up every other
                // caller's claim, a worker's return to idle and SetWorkerThreads.
                if (lock.owns_lock()) {
                    lock.unlock();
                }
                body(0, rows);
                return;
            }
            const auto callers = static_cast<unsigned>(std::max(1, RecentCallers()));
            // Callers count only while inside an effect; a thread converting frame after frame
            // spends part of each conversion outside (allocating, copying, releasing), so the count
            // undershoots how many threads convert. Claiming workers while more than half the cores
            // have callers made a machine full of callers slower (a band on a preempted worker holds
            // its caller up), so that is left to the callers alone.
            if (2 * callers > m_cores) {
                lock.unlock();
                body(0, rows);
                return;
            }
            const std::size_t busy = m_workers.size() - m_idle.size();
            const std::size_t spare = m_cores > callers + busy ? m_cores - callers - busy : 0;
            // Workers start as frames need them, up to the count: as many as this frame's bands
            // can use (a thumbnail's few rows start none), not one per core at the first frame.
            const std::size_t need = std::min(spare, maxBands - 1);
            const std::size_t paid = m_workSplit.load(std::memory_order_relaxed) / kMinSpawnCost;
            if (m_idle.size() < need && m_workers.size() < std::min<std::size_t>(m_target, paid)) {
                Spawn(static_cast<unsigned>(
                    std::min<std::size_t>({m_target, paid, m_workers.size() + need - m_idle.size()})));
                // Posted work first: a new worker takes a queued task before bands.
                DispatchTasks();
            }
            const std::size_t count = std::min({m_idle.size(), spare, maxBands - 1, WorthClaiming(rows * costPerRow),
                                                ClaimLimit(), MachineSpare(callers, busy)});
            if (count == 0) {
                lock.unlock();
                body(0, rows);
                return;
            }
            job.body = &body;
            job.rows = rows;
            job.granule = granule;
            job.units = units;
            job.pending.store(count, std::memory_order_relaxed);
            // Allocated before any worker leaves the idle list: a bad_alloc from here on would
            // take claimed workers out of the pool for good.
            job.claimed.reserve(count);
            job.shares = std::vector<Job::Share>(count + 1);
            // The first workers by ordinal, so that frame after frame claims the same ones.
            std::sort(m_idle.begin(), m_idle.end(),
                      [](const WorkerPtr& a, const WorkerPtr& b) { return a->ordinal > b->ordinal; });
            for (std::size_t i = 0; i < count; ++i) {
                job.claimed.push_back(std::move(m_idle.back()));
                m_idle.pop_back();
            }
            job.SplitBands(std::min(maxBands, (count + 1) * kBandsPerThread));
            // Only once the job is complete: a lingering worker starts on it as soon as it sees it.
            for (const WorkerPtr& worker : job.claimed) {
                worker->job.store(&job, std::memory_order_release);
            }
        }
        job.WakeSome();
        const Clock::rep started = Now();
        const std::size_t ran = job.Work(job.claimed.size());
        const Clock::rep ownDone = Now();
        job.Revoke();
        Linger(kCallerLinger, [&job] { return job.pending.load(std::memory_order_acquire) == 0; });
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_jobDone.wait(lock, [&job] { return job.pending.load(std::memory_order_acquire) == 0; });
            // The workers come back to idle here, in one go: each taking the mutex as it finished
            // held the end of every frame up by a convoy of them.
            for (const WorkerPtr& worker : job.claimed) {
                if (!worker->stop.load(std::memory_order_relaxed)) {
                    m_idle.push_back(worker);
                }
            }
            DispatchTasks();
        }
        Learn(rows * costPerRow, job.bands, ran, ownDone - started, Now() - ownDone, job.claimed.size());
        if (job.error) {
            std::rethrow_exception(job.error);
        }
    }

    // Never waits for conversions: workers are added as frames need them, and a retired worker
    // that is running a band stops after it, leaving the job's other bands to its caller and the
    // other workers.
    void SetThreads(unsigned count)
    {
        count = std::min(count, kMaxThreads);
        const std::lock_guard<std::mutex> resizing(m_resizeMutex);
        std::vector<WorkerPtr> retired;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_target = count;
            m_targetKnown = true;
            if (!m_started || m_shutdown) {
                return;
            }
            Retire(count, retired);
        }
        for (const WorkerPtr& worker : retired) {
            worker->thread.join();
        }
        RunOrphanedTasks();
    }

    unsigned GetThreads()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ResolveTarget();
        return m_target;
    }

    unsigned Budget() noexcept
    {
        std::shared_ptr<IExecutor> executor;
        unsigned target = 0;
        try {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ResolveTarget();
            executor = m_executor;
            target = m_target;
        } catch (const std::system_error&) {
            return 0;
        }
        // Asked outside the lock: it is the host's code.
        return executor ? std::max(executor->Concurrency(), 1u) : target;
    }

    void SetExecutor(std::shared_ptr<IExecutor> executor)
    {
        const std::lock_guard<std::mutex> resizing(m_resizeMutex);
        std::vector<WorkerPtr> retired;
        std::deque<std::function<void()>> tasks;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_executor.swap(executor);
            if (m_executor) {
                // The host's threads take over; ours come back as frames need them once it goes.
                Retire(0, retired);
                tasks.swap(m_tasks);
            }
        }
        for (const WorkerPtr& worker : retired) {
            worker->thread.join();
        }
        for (const std::function<void()>& task : tasks) {
            Post(task);
        }
        // The executor replaced is let go here, outside the locks: its destructor is the host's.
    }

    std::shared_ptr<IExecutor> GetExecutor()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_executor;
    }

    void Post(std::function<void()> task)
    {
        EnsureStarted();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_executor) {
            const std::shared_ptr<IExecutor> executor = m_executor;
            lock.unlock();
            try {
                // A copy: a host that cannot take it leaves it whole for this thread.
                executor->Execute(task);
                return;
            } catch (const std::exception&) {
                // std::bad_alloc or std::system_error: done here instead.
            }
            RunTask(task);
            return;
        }
        ResolveTarget();
        if (m_target == 0 || m_shutdown || !m_running.load(std::memory_order_relaxed)) {
            lock.unlock();
            RunTask(task);
            return;
        }
        m_tasks.push_back(std::move(task));
        DispatchTasks();
        if (!m_workers.empty()) {
            return;
        }
        // The system gave no thread: the task runs here, as with no workers.
        std::deque<std::function<void()>> tasks;
        tasks.swap(m_tasks);
        lock.unlock();
        for (const std::function<void()>& queued : tasks) {
            RunTask(queued);
        }
    }

private:
    Pool() = default;

    // How many workers a frame of this much work is worth: every lingering one, and one sleeping
    // one per kWorkPerSleepingWorker of its time on one thread (as learned from the bands callers
    // ran); no bound until the first split frame has been timed.
    std::size_t WorthClaiming(std::size_t cost) const noexcept
    {
        const double nsPerCost = m_nsPerCost.load(std::memory_order_relaxed);
        if (nsPerCost <= 0) {
            return std::numeric_limits<std::size_t>::max();
        }
        std::size_t lingering = 0;
        for (const WorkerPtr& worker : m_idle) {
            lingering += worker->lingering.load(std::memory_order_relaxed) ? 1 : 0;
        }
        const double alone = nsPerCost * static_cast<double>(cost);
        const double perSleeping = std::chrono::duration<double, std::nano>(kWorkPerSleepingWorker).count();
        return lingering + static_cast<std::size_t>(alone / perSleeping);
    }

    // The cores of the whole machine that no thread ready to run takes, ours set aside (this
    // process's callers, its busy and lingering workers): with every core taken by other
    // processes, bands would only wait for cores. With m_mutex held.
    std::size_t MachineSpare(unsigned callers, std::size_t busy) noexcept
    {
        Clock::rep at = m_runnableAt.load(std::memory_order_relaxed);
        const Clock::rep now = Now();
        if (now - at > kRunnableEvery && m_runnableAt.compare_exchange_strong(at, now, std::memory_order_relaxed)) {
            m_runnable.store(ReadRunnable(), std::memory_order_relaxed);
        }
        const int runnable = m_runnable.load(std::memory_order_relaxed);
        if (runnable < 0) {
            return std::numeric_limits<std::size_t>::max();
        }
        std::size_t ours = callers + busy;
        for (const WorkerPtr& worker : m_idle) {
            ours += worker->lingering.load(std::memory_order_relaxed) ? 1 : 0;
        }
        const std::size_t others = static_cast<std::size_t>(runnable) > ours ? runnable - ours : 0;
        return m_onlineCpus > others + callers ? m_onlineCpus - others - callers : 0;
    }

    // The most workers a frame may claim while jobs have been late (kLateSlack); with m_mutex held.
    std::size_t ClaimLimit() noexcept
    {
        if (m_claimLimit > 0) {
            return m_claimLimit;
        }
        return ++m_probe % kProbeEvery == 0 ? 1 : 0;
    }

    // What a split frame tells: how fast the work goes (from the caller's own bands, `ran` of
    // `bands` in `own`), and whether the workers' bands came late (`straggle` after the caller's).
    void Learn(std::size_t cost, std::size_t bands, std::size_t ran, Clock::rep own, Clock::rep straggle,
               std::size_t claimed) noexcept
    {
        if (ran > 0 && bands > 0 && cost > 0 && own > 0) {
            const double bandCost = static_cast<double>(cost) / static_cast<double>(bands);
            const double ns =
                std::chrono::duration<double, std::nano>(Clock::duration(own)).count() / static_cast<double>(ran);
            const double sample = ns / bandCost;
            const double previous = m_nsPerCost.load(std::memory_order_relaxed);
            // A moving average over the last few frames; a racing store loses one sample.
            m_nsPerCost.store(previous <= 0 ? sample : previous + (sample - previous) / 8, std::memory_order_relaxed);
        }
        const Clock::rep band = ran > 0 ? own / static_cast<Clock::rep>(ran) : 0;
        const bool late = straggle > 2 * band + Clock::duration(kLateSlack).count();
        try {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (late) {
                m_claimLimit = claimed / 2;
            } else if (m_claimLimit < kMaxThreads) {
                ++m_claimLimit;
            }
        } catch (const std::system_error&) {
            // The limit stays as it was.
        }
    }

    void RunHosted(IExecutor& executor, std::size_t rows, std::size_t granule, std::size_t units, std::size_t maxBands,
                   const BandBody& body)
    {
        const auto callers = static_cast<unsigned>(std::max(1, RecentCallers()));
        // The same rule as for the framework's own workers: a machine full of callers is left to
        // them.
        const std::size_t spare = 2 * callers > m_cores ? 0 : m_cores - callers;
        const std::size_t count = std::min({std::size_t{std::max(executor.Concurrency(), 1u)}, spare, maxBands - 1});
        if (count == 0) {
            body(0, rows);
            return;
        }
        const auto hosted = std::make_shared<HostedJob>();
        Job& job = hosted->job;
        job.body = &body;
        job.rows = rows;
        job.granule = granule;
        job.units = units;
        job.shares = std::vector<Job::Share>(count + 1);
        job.SplitBands(std::min(maxBands, (count + 1) * kBandsPerThread));
        for (std::size_t part = 0; part < count; ++part) {
            try {
                executor.Execute([hosted, part] { hosted->Run(part); });
            } catch (const std::exception&) {
                // The host takes no more now: the caller does the rest.
                break;
            }
        }
        job.Work(count);
        hosted->Close();
        if (job.error) {
            std::rethrow_exception(job.error);
        }
    }

    // Hands queued tasks to idle workers, starting workers up to the count where none is idle;
    // with m_mutex held. The workers of the highest places take them, so that the ones that bands
    // claim first stay free for frames.
    void DispatchTasks() noexcept
    {
        while (!m_tasks.empty()) {
            if (m_idle.empty()) {
                if (m_workers.size() >= m_target || m_shutdown) {
                    return;
                }
                Spawn(static_cast<unsigned>(m_workers.size() + 1));
                if (m_idle.empty()) {
                    return;
                }
            }
            const auto last =
                std::max_element(m_idle.begin(), m_idle.end(),
                                 [](const WorkerPtr& a, const WorkerPtr& b) { return a->ordinal < b->ordinal; });
            const WorkerPtr worker = *last;
            m_idle.erase(last);
            worker->task = std::move(m_tasks.front());
            m_tasks.pop_front();
            worker->wake.notify_one();
        }
    }

    // Tasks left queued with no worker to run them (the count set to 0, the pool shut down) run on
    // the calling thread, so that nobody waits for them forever.
    void RunOrphanedTasks()
    {
        std::deque<std::function<void()>> tasks;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_workers.empty() && !m_shutdown) {
                return;
            }
            tasks.swap(m_tasks);
        }
        for (const std::function<void()>& task : tasks) {
            RunTask(task);
        }
    }

    void ResolveTarget() noexcept
    {
        if (!m_targetKnown) {
            m_target = DefaultThreads();
            m_targetKnown = true;
        }
    }

    void EnsureStarted() noexcept
    {
        if (m_running.load(std::memory_order_acquire)) {
            return;
        }
        try {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_started || m_shutdown) {
                return;
            }
            m_started = true;
            ResolveTarget();
            if (!m_hooksInstalled) {
                m_hooksInstalled = true;
                std::atexit([] { Instance().Shutdown(); });
                pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().AfterForkInParent(); },
                               [] { Instance().AfterForkInChild(); });
            }
            // No worker yet: each frame starts the ones its bands need.
            m_running.store(true, std::memory_order_release);
        } catch (const std::system_error&) {
            // No mutex: conversions stay on their callers' threads.
        }
    }

    // Tells the workers past `count` to stop and moves them to `retired`, to be joined after
    // m_mutex is released; with m_mutex held.
    void Retire(std::size_t count, std::vector<WorkerPtr>& retired)
    {
        while (m_workers.size() > count) {
            retired.push_back(std::move(m_workers.back()));
            m_workers.pop_back();
            const WorkerPtr& worker = retired.back();
            const auto idle = std::find(m_idle.begin(), m_idle.end(), worker);
            if (idle != m_idle.end()) {
                m_idle.erase(idle);
            }
            worker->stop.store(true, std::memory_order_relaxed);
            worker->wake.notify_one();
        }
    }

    // Adds workers up to `count`; with m_mutex held. Fewer when the system refuses threads.
    void Spawn(unsigned count) noexcept
    {
        // Workers take no signals: the application's handlers run on its own threads.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        const bool masked = pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
        try {
            while (m_workers.size() < count) {
                auto worker = std::make_shared<Worker>();
                worker->ordinal = m_workers.size();
                Worker* const raw = worker.get();
                worker->thread = std::thread([this, raw] { Loop(*raw); });
                pthread_setname_np(worker->thread.native_handle(), "ostrind-worker");
                m_idle.push_back(worker);
                m_workers.push_back(std::move(worker));
            }
        } catch (const std::exception&) {
            // std::system_error or std::bad_alloc: make do with the workers there are.
        }
        if (masked) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }

    void Loop(Worker& self)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (self.task) {
                std::function<void()> task = std::move(self.task);
                self.task = nullptr;
                lock.unlock();
                RunTask(task);
                // What the task holds goes before the mutex is taken again.
                task = nullptr;
                lock.lock();
                if (self.stop.load(std::memory_order_relaxed)) {
                    continue;
                }
                if (!m_tasks.empty()) {
                    self.task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                    continue;
                }
                for (const WorkerPtr& worker : m_workers) {
                    if (worker.get() == &self) {
                        m_idle.push_back(worker);
                        break;
                    }
                }
                continue;
            }
            if (self.job.load(std::memory_order_acquire) != nullptr) {
                // Taken from the slot, not read: a caller that has done every band takes it back
                // from workers that have not (Job::Revoke).
                Job* job = self.job.exchange(nullptr, std::memory_order_acq_rel);
                lock.unlock();
                // Woken from sleep: lingering pays again only if this job came soon after the last.
                self.lingerPays = Now() - self.lastJobEnd < Clock::duration(kLingerPays).count();
                while (job != nullptr) {
                    if (job->BandsLeft()) {
                        job->WakeSome();
                    }
                    job->Work(job->PartOf(&self), &self.stop);
                    if (job->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                        // The caller may be asleep; with the mutex taken and let go, it either
                        // sees the count at 0 or is waiting for this notification. The job may be
                        // gone already: the condition is the pool's.
                        LockSoon(lock);
                        lock.unlock();
                        m_jobDone.notify_all();
                    }
                    // A claimer sets the next job under the mutex, having written all of it before:
                    // it starts here without the mutex, which the workers of one job would
                    // otherwise take one after another.
                    self.lastJobEnd = Now();
                    if (self.lingerPays) {
                        self.lingering.store(true, std::memory_order_relaxed);
                        Linger(kWorkerLinger, [&self] {
                            return self.job.load(std::memory_order_acquire) != nullptr ||
                                   self.stop.load(std::memory_order_relaxed);
                        });
                        self.lingering.store(false, std::memory_order_relaxed);
                    }
                    job = self.job.exchange(nullptr, std::memory_order_acq_rel);
                }
                lock.lock();
                continue;
            }
            if (self.stop.load(std::memory_order_relaxed)) {
                return;
            }
            // The first worker gives kept memory back once conversions have stopped for a while;
            // with nothing to give back it sleeps until work comes, without timed wake-ups.
            if (&self == m_workers.front().get() && m_trimArmed.load()) {
                const Clock::time_point due = Clock::time_point(Clock::duration(m_lastActivity.load())) + kIdleTrim;
                if (Clock::now() < due || m_callers.load(std::memory_order_relaxed) > 0) {
                    self.wake.wait_until(lock, std::max(due, Clock::now() + kIdleTrim / 4));
                    continue;
                }
                // A conversion that starts or ends from here on arms the trim again (NoteActivity).
                m_trimArmed.store(false);
                if (Clock::now() - Clock::time_point(Clock::duration(m_lastActivity.load())) < kIdleTrim) {
                    m_trimArmed.store(true);
                    continue;
                }
                lock.unlock();
                MemUtil::Trim();
                lock.lock();
                continue;
            }
            self.wake.wait(lock);
        }
    }

    // The most callers at work at once lately: callers that convert frame after frame leave and
    // enter again between frames, so the count of the moment undershoots how many there are.
    void NotePeak(int callers) noexcept
    {
        const Clock::rep now = Now();
        const bool stale = now - m_peakAt.load(std::memory_order_relaxed) > kPeakWindow;
        if (stale || callers > m_peakCallers.load(std::memory_order_relaxed)) {
            m_peakCallers.store(callers, std::memory_order_relaxed);
            m_peakAt.store(now, std::memory_order_relaxed);
        }
    }

    int RecentCallers() const noexcept
    {
        const int now = m_callers.load(std::memory_order_relaxed);
        if (Now() - m_peakAt.load(std::memory_order_relaxed) > kPeakWindow) {
            return now;
        }
        return std::max(now, m_peakCallers.load(std::memory_order_relaxed));
    }

    void NoteActivity() noexcept
    {
        // Stored only when it moved on by a millisecond, so that many callers do not fight over
        // the cache line on every call.
        const Clock::rep now = Now();
        if (now - m_lastActivity.load(std::memory_order_relaxed) > kActivityGrain) {
            m_lastActivity.store(now);
        }
        if (m_trimArmed.load() || m_trimArmed.exchange(true)) {
            return;
        }
        try {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_workers.empty()) {
                m_workers.front()->wake.notify_one();
            }
        } catch (const std::system_error&) {
            // The worker wakes for its next job and finds the trim armed then.
        }
    }

    // At exit: stops every worker after the band it is on and joins it; later calls, and the
    // rest of running ones, run on their callers.
    void Shutdown() noexcept
    {
        try {
            const std::lock_guard<std::mutex> resizing(m_resizeMutex);
            std::vector<WorkerPtr> retired;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_shutdown = true;
                m_running.store(false, std::memory_order_release);
                Retire(0, retired);
            }
            for (const WorkerPtr& worker : retired) {
                worker->thread.join();
            }
            RunOrphanedTasks();
        } catch (const std::exception&) {
            // Exit goes on; the workers end with the process.
        }
    }

    // The child of a fork has only the forking thread: the workers are gone, so their records
    // are set aside unjoined (a std::thread of a thread that no longer exists can be neither
    // joined nor destroyed) and the pool starts afresh on the child's first conversion.
    void BeforeFork() noexcept
    {
        m_resizeMutex.lock();
        m_mutex.lock();
    }

    void AfterForkInParent() noexcept
    {
        m_mutex.unlock();
        m_resizeMutex.unlock();
    }

    void AfterForkInChild() noexcept
    {
        for (WorkerPtr& worker : m_workers) {
            m_forkOrphans.push_back(std::move(worker));
        }
        m_workers.clear();
        m_idle.clear();
        m_started = false;
        m_running.store(false);
        m_callers.store(0);
        m_trimArmed.store(false);
        m_mutex.unlock();
        m_resizeMutex.unlock();
    }

    const unsigned m_cores = CoreCount();
    const unsigned m_onlineCpus = OnlineCpus();
    // The machine's threads ready to run at the last count, and when that was (MachineSpare).
    std::atomic<int> m_runnable{-1};
    std::atomic<Clock::rep> m_runnableAt{0};
    std::mutex m_resizeMutex; // taken before m_mutex
    std::mutex m_mutex;
    std::condition_variable m_jobDone; // a job's last worker finished
    std::vector<WorkerPtr> m_workers;
    std::vector<WorkerPtr> m_idle;
    std::vector<WorkerPtr> m_forkOrphans;      // parents' workers, in a forked child
    std::deque<std::function<void()>> m_tasks; // posted, for the first worker free
    std::shared_ptr<IExecutor> m_executor;     // the host's, while it lends its threads
    unsigned m_target = 0;
    bool m_targetKnown = false;
    bool m_started = false;
    bool m_shutdown = false;
    bool m_hooksInstalled = false;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_callers{0};
    std::atomic<int> m_peakCallers{0};
    std::atomic<Clock::rep> m_peakAt{0};
    std::atomic<bool> m_trimArmed{false};
    // The work of the frames worth splitting so far (RunInBands' cost), which pays for workers.
    std::atomic<std::size_t> m_workSplit{0};
    // Nanoseconds a unit of RunInBands' cost takes on one thread, as callers' bands have taken it.
    std::atomic<double> m_nsPerCost{0};
    // Under m_mutex: the most workers a frame claims (Learn), and the frames since one was last
    // tried while that was 0.
    std::size_t m_claimLimit = kMaxThreads;
    unsigned m_probe = 0;
    std::atomic<Clock::rep> m_lastActivity{0};
};

} // namespace

void RunInBands(std::size_t rows, std::size_t granule, std::size_t costPerRow, const BandBody& body)
{
    Pool::Instance().Run(rows, granule, costPerRow, body);
}

ConversionScope::ConversionScope() noexcept
{
    Pool::Instance().Enter();
}

ConversionScope::~ConversionScope()
{
    Pool::Instance().Leave();
}

void SetWorkerThreads(unsigned count)
{
    Pool::Instance().SetThreads(count);
}

unsigned GetWorkerThreads()
{
    return Pool::Instance().GetThreads();
}

unsigned ThreadBudget() noexcept
{
    return Pool::Instance().Budget();
}

void SetExecutor(std::shared_ptr<IExecutor> executor)
{
    Pool::Instance().SetExecutor(std::move(executor));
}

std::shared_ptr<IExecutor> GetExecutor()
{
    return Pool::Instance().GetExecutor();
}

void Post(std::function<void()> task)
{
    Pool::Instance().Post(std::move(task));
}

} // namespace Details
} // namespace Core
} // namespace Ostrind
