#include "worker_pool.h"

#include <system_error>

namespace {

// Takes and runs jobs of the current batch until none is left; called with the lock held.
void take_jobs(WorkerPool& pool, std::unique_lock<std::mutex>& lock, std::int32_t thread) {
    while (pool.next < pool.jobs) {
        const std::int32_t index = pool.next++;
        lock.unlock();
        pool.job(pool.context, JobAt{index, thread});
        lock.lock();
        if (++pool.done == pool.jobs) {
            pool.finished.notify_one();
        }
    }
}

void work(WorkerPool& pool, std::int32_t thread) {
    std::unique_lock lock(pool.mutex);
    for (;;) {
        pool.wake.wait(lock, [&] { return pool.stopping || pool.next < pool.jobs; });
        if (pool.stopping) {
            return;
        }
        take_jobs(pool, lock, thread);
    }
}

} // namespace

bool start_pool(WorkerPool& pool, std::int32_t helpers) {
    try {
        pool.threads.reserve(static_cast<std::size_t>(helpers));
        for (std::int32_t n = 0; n < helpers; ++n) {
            pool.threads.emplace_back(work, std::ref(pool), n + 1);
        }
    } catch (const std::system_error&) {
        stop_pool(pool);
        return false;
    }
    return true;
}

void run_jobs(WorkerPool& pool, std::int32_t count, PoolJob job, void* context) {
    if (pool.threads.empty() || count == 1) {
        for (std::int32_t index = 0; index < count; ++index) {
            job(context, JobAt{index, 0});
        }
        return;
    }
    std::unique_lock lock(pool.mutex);
    pool.job = job;
    pool.context = context;
    pool.jobs = count;
    pool.next = 0;
    pool.done = 0;
    pool.wake.notify_all();
    take_jobs(pool, lock, 0);
    pool.finished.wait(lock, [&] { return pool.done == pool.jobs; });
    pool.jobs = 0;
    pool.next = 0;
}

void stop_pool(WorkerPool& pool) {
    {
        const std::lock_guard lock(pool.mutex);
        pool.stopping = true;
    }
    pool.wake.notify_all();
    for (std::thread& thread : pool.threads) {
        thread.join();
    }
    pool.threads.clear();
}
