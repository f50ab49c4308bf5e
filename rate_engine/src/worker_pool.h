// The converter's worker threads: a batch of numbered jobs run side by side,
// the calling thread taking jobs too. Private to the engine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/// Which job of a batch runs, and on which thread.
struct JobAt {
    std::int32_t index;  // 0 .. count - 1
    std::int32_t thread; // 0 the calling thread, 1 .. helpers the pool's
};

/// One job of a batch.
using PoolJob = void (*)(void* context, JobAt at);

struct WorkerPool {
    std::mutex mutex;
    std::condition_variable wake;     // workers wait here for a batch
    std::condition_variable finished; // the calling thread waits here for the batch's last job
    std::vector<std::thread> threads;
    PoolJob job = nullptr;
    void* context = nullptr;
    std::int32_t jobs = 0; // jobs of the batch in progress, 0 between batches
    std::int32_t next = 0; // the next job to take
    std::int32_t done = 0; // jobs finished
    bool stopping = false;
};

/// Starts `helpers` threads; false when one cannot be started (those started
/// are ended again).
bool start_pool(WorkerPool& pool, std::int32_t helpers);

/// Runs jobs 0 .. count - 1 on the pool's threads and the calling thread, each
/// thread taking the next job when it is free; returns when all are done.
void run_jobs(WorkerPool& pool, std::int32_t count, PoolJob job, void* context);

/// Ends and joins the pool's threads.
void stop_pool(WorkerPool& pool);
