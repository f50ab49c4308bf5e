// The converter's worker threads: a batch of numbered jobs that they run side
// by side while the calling thread goes on, and waits for one job or all of
// them when it needs their results. Private to the engine.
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
    std::vector<unsigned char> job_done; // 1 for each finished job of the batch
    PoolJob job = nullptr;
    void* context = nullptr;
    std::int32_t jobs = 0; // jobs of the batch
    std::int32_t next = 0; // the next job to take
    bool stopping = false;
};

/// Starts `threads` threads for batches of up to `most_jobs` jobs; false when
/// one cannot be started (those started are ended again).
bool start_pool(WorkerPool& pool, std::int32_t threads, std::int32_t most_jobs);

/// Starts jobs 0 .. count - 1 (at most most_jobs) on the pool's threads, each
/// thread taking the next job when it is free, and returns at once. The jobs
/// of the batch before must all have finished.
void start_jobs(WorkerPool& pool, std::int32_t count, PoolJob job, void* context);

/// Waits until job `index` of the batch has finished: what it wrote is then visible.
void wait_job(WorkerPool& pool, std::int32_t index);

/// Waits until every job of the batch has finished.
void wait_jobs(WorkerPool& pool);

/// Ends and joins the pool's threads; jobs not yet taken are not run.
void stop_pool(WorkerPool& pool);
