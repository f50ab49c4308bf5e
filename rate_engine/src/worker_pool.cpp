/*
 * Runs numbered jobs on a fixed set of threads, handed out strictly in ring order. One mutex
 * guards next, waiting, asleep, stopping and job_done, while the job itself runs unlocked.
 * start_jobs marks a range as unfinished, a worker or run_waiting_job claims the job at next, and
 * the flag set after it returns releases wait_job and wait_jobs. start_pool comes first and
 * stop_pool last.
 */
#include "worker_pool.h"

#include <algorithm>
#include <system_error>

namespace {

void work(WorkerPool& pool, std::int32_t thread) {
    std::unique_lock lock(pool.mutex);
    for (;;) {
        // Checked again after each wake-up, which may be spurious or come after run_waiting_job
        // has taken the job.
        while (!pool.stopping && pool.waiting == 0) {
            ++pool.asleep;
            pool.wake.wait(lock);
            --pool.asleep;
        }
        if (pool.stopping) {
            return;
        }
        const std::int32_t index = pool.next;
        // The ring wraps: with 4 jobs, index 3 is followed by 0.
        pool.next = index + 1 == static_cast<std::int32_t>(pool.job_done.size()) ? 0 : index + 1;
        --pool.waiting;
        const bool more = pool.waiting > 0;
        lock.unlock();
        // Each thread that takes a job wakes one more while jobs are left, so
        // the thread that starts jobs makes one wake-up, not one per thread.
        if (more) {
            pool.wake.notify_one();
        }
        pool.job(pool.context, JobAt{index, thread});
        lock.lock();
        pool.job_done[static_cast<std::size_t>(index)] = 1;
        pool.finished.notify_all();
    }
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the threads, then the jobs they share
bool start_pool(WorkerPool& pool, std::int32_t threads, std::int32_t jobs, PoolJob job, void* context) {
    // All jobs begin as finished, so wait_jobs returns at once before the first start_jobs.
    pool.job_done.assign(static_cast<std::size_t>(jobs), 1);
    pool.thread_count = threads;
    pool.job = job;
    pool.context = context;
    try {
        pool.threads.reserve(static_cast<std::size_t>(threads));
        for (std::int32_t n = 0; n < threads; ++n) {
            pool.threads.emplace_back(work, std::ref(pool), n);
        }
    } catch (const std::system_error&) {
        stop_pool(pool);
        return false;
    }
    return true;
}

void start_jobs(WorkerPool& pool, std::int32_t first, std::int32_t count) {
    bool wake = false;
    {
        const std::lock_guard lock(pool.mutex);
        const auto jobs = static_cast<std::int32_t>(pool.job_done.size());
        for (std::int32_t n = 0, index = first; n < count; ++n, index = index + 1 == jobs ? 0 : index + 1) {
            pool.job_done[static_cast<std::size_t>(index)] = 0;
        }
        // With jobs still waiting, next stays put; first must then be the slot after the last one
        // waiting.
        if (pool.waiting == 0) {
            pool.next = first;
        }
        pool.waiting += count;
        // A thread that is awake takes the jobs when it is free, and wakes the others.
        wake = pool.asleep == pool.thread_count;
    }
    if (wake) {
        pool.wake.notify_one();
    }
}

bool run_waiting_job(WorkerPool& pool, std::int32_t index, std::int32_t thread) {
    {
        const std::lock_guard lock(pool.mutex);
        // Only the head of the ring may be claimed, so that next and waiting still describe one
        // unbroken run. waiting is tested too, because next keeps its value when no job is left.
        if (pool.waiting == 0 || pool.next != index) {
            return false;
        }
        pool.next = index + 1 == static_cast<std::int32_t>(pool.job_done.size()) ? 0 : index + 1;
        --pool.waiting;
    }
    pool.job(pool.context, JobAt{index, thread});
    const std::lock_guard lock(pool.mutex);
    pool.job_done[static_cast<std::size_t>(index)] = 1;
    return true;
}

void wait_job(WorkerPool& pool, std::int32_t index) {
    std::unique_lock lock(pool.mutex);
    pool.finished.wait(lock, [&] { return pool.job_done[static_cast<std::size_t>(index)] != 0; });
}

void wait_jobs(WorkerPool& pool) {
    std::unique_lock lock(pool.mutex);
    pool.finished.wait(lock, [&] {
        return std::all_of(pool.job_done.begin(), pool.job_done.end(), [](unsigned char done) { return done != 0; });
    });
}

void stop_pool(WorkerPool& pool) {
    {
        // Set under the mutex, so that a worker cannot miss it between its check of stopping and
        // its wait.
        const std::lock_guard lock(pool.mutex);
        pool.stopping = true;
    }
    pool.wake.notify_all();
    for (std::thread& thread : pool.threads) {
        thread.join();
    }
    pool.threads.clear();
}
