// The converter's worker threads: batches of numbered jobs that they run side
// by side, in order, while the calling thread goes on and waits for one job or
// all of them when it needs their results. Private to the engine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/// Which job of a batch runs, and on which thread.
struct JobAt {
    std::int32_t index;  // 0 .. count - 1
    std::int32_t thread; // 0 .. threads - 1
};

/// One job of a batch.
using PoolJob = void (*)(void* context, JobAt at);

struct WorkerPool {
    std::mutex mutex;
    std::condition_variable wake;     // workers wait here for a batch
    std::condition_variable finished; // the calling thread waits here for a job
    std::vector<std::thread> threads;
    std::vector<unsigned char> job_done; // 1 for each finished job (or one never started)
    PoolJob job = nullptr;               // what every job runs
    void* context = nullptr;             // its first argument
    std::int32_t next[2] = {0, 0};       // jobs not yet taken: next[0] .. end[0] - 1, then next[1] ..
    std::int32_t end[2] = {0, 0};
    std::int32_t batches = 0; // batches with jobs not yet taken, 0..2
    bool stopping = false;
};

/// Starts `threads` threads for jobs 0 .. jobs - 1 of `job`; false when one
/// cannot be started (those started are ended again).
bool start_pool(WorkerPool& pool, std::int32_t threads, std::int32_t jobs, PoolJob job, void* context);

/// Starts jobs first .. first + count - 1, after those started before, and
/// returns at once; the threads take them in order, each the next one when it
/// is free; it wakes one thread, which wakes the next while jobs are left. At
/// most two batches wait at a time, and none of a batch's jobs may
/// still be running or waiting.
void start_jobs(WorkerPool& pool, std::int32_t first, std::int32_t count);

/// Waits until job `index` has finished: what it wrote is then visible.
void wait_job(WorkerPool& pool, std::int32_t index);

/// Waits until every job started has finished.
void wait_jobs(WorkerPool& pool);

/// Ends and joins the pool's threads; jobs not yet taken are not run.
void stop_pool(WorkerPool& pool);
