// The fast conversion loop on several worker threads, for one long file.
//
// Every output frame depends only on source frames and the filter, so the
// super-periods of the fast loop are computed side by side: the calling thread
// reads the source in order into a shared ring of blocks, hands each
// super-period out once its frames are loaded, and writes the finished ones in
// order through the same output stage. Console text, peaks and destination
// bytes are those of run_fast_conversion, for any number of threads. Memory
// grows with the threads (a few MiB each), never with the file.
#pragma once

#include <cstdint>

#include "fast_conversion.h"

struct SourceFrames;

/// Most worker threads the j option accepts.
constexpr std::int32_t most_threads = 256;

/// run_fast_conversion on `threads` worker threads (1..most_threads), with
/// identical output bytes and console text. Reads stay sequential, so pipes
/// work. `failed` after a failed write (its line printed) or when the threads
/// or their memory cannot be had (its line printed). The files stay open.
RunStatus run_threaded_conversion(const FastKernels& kernels, SourceFrames& source, const OutputFile& destination,
                                  double gain, bool quiet, const RunPlan& plan, const CoefficientTable& table,
                                  std::int32_t threads);
