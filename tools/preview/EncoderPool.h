// SPDX-License-Identifier: MIT
#pragma once

// A few long-lived threads that run jobs in the order they come: the pictures of a run are
// encoded there. Threads that live for the whole run, rather than one per picture, keep what the
// allocator and the framework cache for each thread from piling up over thousands of pictures.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace MediaUtilPreview {

class EncoderPool {
public:
    // Up to threads threads, started as jobs come.
    explicit EncoderPool(std::size_t threads) : m_most(threads) {}
    // Runs the jobs still queued, then ends the threads.
    ~EncoderPool()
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
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    // Queues job; its result, or what it threw, comes through the future. When the system gives
    // no thread at all, the job runs here and now.
    template <class Result>
    std::future<Result> Submit(std::function<Result()> job)
    {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> result = task->get_future();
        bool start = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.emplace_back([task] { (*task)(); });
            start = m_threads.size() < m_most && m_idle == 0;
        }
        if (start) {
            try {
                std::thread thread([this] { Work(); });
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_threads.push_back(std::move(thread));
            } catch (const std::system_error&) {
                // As many threads as the system gives; the ones there take the job.
            }
        }
        if (m_threads.empty()) {
            RunQueued();
        } else {
            m_wake.notify_one();
        }
        return result;
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty()) {
                return;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    void RunQueued()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_jobs.empty()) {
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

} // namespace MediaUtilPreview
