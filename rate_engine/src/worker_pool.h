// The converter's worker threads: numbered jobs, started in a ring order
// while the calling thread goes on, which they run side by side, each thread
// taking the next one when it is free; the calling thread waits for one job
// or all of them when it needs their results. Private to the engine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/// Which job runs, and on which thread.
struct JobAt {
    std::int32_t index;  // 0 .. jobs - 1
    std::int32_t thread; // 0 .. threads - 1, or the caller's own number (run_waiting_job)
};

/// One job.
using PoolJob = void (*)(void* context, JobAt at);

struct WorkerPool {
    std::mutex mutex;
    std::condition_variable wake;     // workers wait here for a job
    std::condition_variable finished; // the calling thread waits here for a job
    std::vector<std::thread> threads;
    std::vector<unsigned char> job_done; // 1 for each finished job (or one never started)
    PoolJob job = nullptr;               // what every job runs
    void* context = nullptr;             // its first argument
    std::int32_t next = 0;               // the job taken next
    std::int32_t waiting = 0;            // jobs started, not yet taken: next, next + 1, ... modulo the jobs
    std::int32_t thread_count = 0;       // threads started
    std::int32_t asleep = 0;             // threads waiting for a job
    bool stopping = false;
};

/// Starts `threads` threads for jobs 0 .. jobs - 1 of `job`; false when one
/// cannot be started (those started are ended again).
bool start_pool(WorkerPool& pool, std::int32_t threads, std::int32_t jobs, PoolJob job, void* context);

/// Starts `count` jobs from `first` on, modulo the jobs, after those started
/// before (`first` follows the last of them), and returns at once. Only when
/// every thread sleeps does it wake one; a thread that takes a job wakes the
/// next while jobs are left. None of them may still be running or waiting.
void start_jobs(WorkerPool& pool, std::int32_t first, std::int32_t count);

/// Runs job `index` on the calling thread, as thread `thread`, when no thread
/// has taken it yet (it is the next one waiting), so that a job the caller
/// needs never waits for a thread to wake; false when a thread has taken it.
bool run_waiting_job(WorkerPool& pool, std::int32_t index, std::int32_t thread);

/// Waits until job `index` has finished: what it wrote is then visible.
void wait_job(WorkerPool& pool, std::int32_t index);

/// Waits until every job started has finished.
void wait_jobs(WorkerPool& pool);

/// Ends and joins the pool's threads; jobs not yet taken are not run.
void stop_pool(WorkerPool& pool);
