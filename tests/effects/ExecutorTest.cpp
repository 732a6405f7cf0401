// SPDX-License-Identifier: MIT
// The process's thread budget: a host's executor in place of the framework's workers giving the
// same bytes, however its threads take the work (or do not), and posted tasks running on the
// workers, on the host's threads, or on the caller's where there are none.

#include "EffectTestSupport.h"

#include <Ostrind/Core/Threads.h>
#include <Ostrind/Framework.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace Ostrind {
namespace Testing {
namespace {

// A host's pool: a few threads taking tasks in order.
class ThreadsExecutor : public Core::IExecutor {
public:
    explicit ThreadsExecutor(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i) {
            m_threads.emplace_back([this] { Work(); });
        }
    }
    ~ThreadsExecutor() override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    void Execute(std::function<void()> task) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }
    unsigned Concurrency() const noexcept override { return static_cast<unsigned>(m_threads.size()); }
    int Ran() const { return m_ran.load(); }
    bool RanOn(std::thread::id id) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::thread& thread : m_threads) {
            if (thread.get_id() == id) {
                return true;
            }
        }
        return false;
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return;
            }
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            ++m_ran;
            lock.lock();
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_ran{0};
    bool m_stopping = false;
};

// A host with no thread to spare runs the task inside Execute.
class InlineExecutor : public Core::IExecutor {
public:
    void Execute(std::function<void()> task) override { task(); }
    unsigned Concurrency() const noexcept override { return 4; }
};

// A host whose threads are all busy: it runs what it was given only when the test lets it, after
// the conversion returned. The caller must not have waited for it.
class LateExecutor : public Core::IExecutor {
public:
    void Execute(std::function<void()> task) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    unsigned Concurrency() const noexcept override { return 8; }
    std::size_t RunAll()
    {
        std::deque<std::function<void()>> tasks;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (const std::function<void()>& task : tasks) {
            task();
        }
        return tasks.size();
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

// A host that cannot take work at the moment.
class RefusingExecutor : public Core::IExecutor {
public:
    void Execute(std::function<void()>) override { throw std::bad_alloc(); }
    unsigned Concurrency() const noexcept override { return 8; }
};

// Lends executor to the framework for a test, and gives the framework its own workers back.
class Lent {
public:
    explicit Lent(std::shared_ptr<Core::IExecutor> executor)
    {
        Core::CoreManager::Instance().SetExecutor(std::move(executor));
    }
    ~Lent() { Core::CoreManager::Instance().SetExecutor(nullptr); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
};

std::vector<std::uint8_t> Converted(IEffect& effect, const boost::intrusive_ptr<Proc::IDataVideo>& source)
{
    auto frame = source;
    effect.Process(frame);
    return PlaneBytes(*frame);
}

// Frames that are split into bands, through each kind of route that bands: libyuv's, deep colour's,
// and the resizer's.
struct Work {
    std::string name;
    std::function<boost::intrusive_ptr<IEffect>()> effect;
    boost::intrusive_ptr<Proc::IDataVideo> source;
};

std::vector<Work> BandedWork()
{
    return {
        {"8-bit 4:2:0 to BGR0", [] { return Converter({PIX_FMT_BGR0}, false).effect; },
         MakeNoiseFrame(PIX_FMT_YUV420P, 1920, 1081)},
        {"P010 to RGBA", [] { return Converter({PIX_FMT_RGBA}, false).effect; },
         MakeNoiseFrame(PIX_FMT_P010LE, 1282, 723)},
        {"BGR0 shrunk", [] { return ExactResizer(641, 361, 0).effect; }, MakeNoiseFrame(PIX_FMT_BGR0, 1920, 1080)},
    };
}

TEST(HostExecutorTest, GivesTheSameBytesAsTheWorkersAndAsNone)
{
    const std::vector<Work> work = BandedWork();
    std::vector<std::vector<std::uint8_t>> alone;
    {
        const WorkerCount none(0);
        for (const Work& w : work) {
            alone.push_back(Converted(*w.effect(), w.source));
        }
    }
    const auto threads = std::make_shared<ThreadsExecutor>(3);
    const auto late = std::make_shared<LateExecutor>();
    const std::vector<std::pair<std::string, std::shared_ptr<Core::IExecutor>>> hosts = {
        {"a pool of three", threads},
        {"one that runs each task inside Execute", std::make_shared<InlineExecutor>()},
        {"one whose threads start only later", late},
        {"one that refuses work", std::make_shared<RefusingExecutor>()},
    };
    for (const auto& [hostName, host] : hosts) {
        SCOPED_TRACE(hostName);
        const Lent lent(host);
        EXPECT_EQ(Core::ThreadBudget(), host->Concurrency());
        for (std::size_t i = 0; i < work.size(); ++i) {
            SCOPED_TRACE(work[i].name);
            const auto effect = work[i].effect();
            EXPECT_TRUE(Converted(*effect, work[i].source) == alone[i]);
            // Twice: a second frame on the same effect finds the host's threads where they are.
            EXPECT_TRUE(Converted(*effect, work[i].source) == alone[i]);
        }
    }
    // The pool's threads took bands, and the late host's tasks, run after the calls, found
    // nothing left to do and touched nothing that was gone.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2) {
        EXPECT_GT(threads->Ran(), 0);
    }
    EXPECT_GT(late->RunAll(), 0u);
    // Given back, the framework's own workers give the same bytes.
    for (std::size_t i = 0; i < work.size(); ++i) {
        EXPECT_TRUE(Converted(*work[i].effect(), work[i].source) == alone[i]) << work[i].name;
    }
}

TEST(HostExecutorTest, ReplacesTheFrameworksWorkersWhileLent)
{
    const WorkerCount four(4);
    const auto host = std::make_shared<ThreadsExecutor>(2);
    {
        const Lent lent(host);
        EXPECT_EQ(Core::CoreManager::Instance().GetExecutor(), host);
        EXPECT_EQ(Core::CoreManager::Instance().GetWorkerThreads(), 4u);
        EXPECT_EQ(Core::ThreadBudget(), 2u);
        std::promise<std::thread::id> ranOn;
        Core::Post([&ranOn] { ranOn.set_value(std::this_thread::get_id()); });
        EXPECT_TRUE(host->RanOn(ranOn.get_future().get()));
    }
    EXPECT_EQ(Core::CoreManager::Instance().GetExecutor(), nullptr);
    EXPECT_EQ(Core::ThreadBudget(), 4u);
}

TEST(PostTest, RunsOnTheWorkersOrHereWhenThereAreNone)
{
    struct Case {
        unsigned workers;
        bool onCaller;
    };
    for (const Case c : {Case{0, true}, Case{1, false}, Case{3, false}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers");
        const WorkerCount count(c.workers);
        EXPECT_EQ(Core::ThreadBudget(), c.workers);
        // More tasks than workers, each waiting for none of the others: all of them run.
        constexpr int kTasks = 40;
        std::vector<std::future<std::thread::id>> ran;
        for (int i = 0; i < kTasks; ++i) {
            auto task =
                std::make_shared<std::packaged_task<std::thread::id()>>([] { return std::this_thread::get_id(); });
            ran.push_back(task->get_future());
            Core::Post([task] { (*task)(); });
            if (c.onCaller) {
                // Done before Post returned.
                EXPECT_EQ(ran.back().wait_for(std::chrono::seconds(0)), std::future_status::ready);
            }
        }
        for (std::future<std::thread::id>& id : ran) {
            EXPECT_EQ(id.get() == std::this_thread::get_id(), c.onCaller);
        }
    }
}

TEST(PostTest, TasksAndBandsShareTheWorkers)
{
    // Tasks posted while frames are banded, and frames banded from tasks: every task runs, every
    // frame comes out the same.
    const WorkerCount three(3);
    const std::vector<Work> work = BandedWork();
    const auto effect = work[0].effect();
    const std::vector<std::uint8_t> expected = Converted(*effect, work[0].source);
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 12; ++i) {
        auto task = std::make_shared<std::packaged_task<bool()>>(
            [&] { return Converted(*work[0].effect(), work[0].source) == expected; });
        results.push_back(task->get_future());
        Core::Post([task] { (*task)(); });
        EXPECT_TRUE(Converted(*effect, work[0].source) == expected);
    }
    for (std::future<bool>& result : results) {
        EXPECT_TRUE(result.get());
    }
}

TEST(PostTest, QueuedTasksStillRunWhenTheWorkersGo)
{
    const WorkerCount one(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    // The one worker is held by the first task; the others wait in the queue.
    Core::Post([released, &ran] {
        released.wait();
        ++ran;
    });
    for (int i = 0; i < 5; ++i) {
        Core::Post([&ran] { ++ran; });
    }
    std::thread letGo([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.set_value();
    });
    // No worker left: what was queued runs here rather than never.
    Core::CoreManager::Instance().SetWorkerThreads(0);
    letGo.join();
    EXPECT_EQ(ran.load(), 6);
}

} // namespace
} // namespace Testing
} // namespace Ostrind
