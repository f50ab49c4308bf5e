// The fast conversion loop on several worker threads, for one long file.
//
// Every output frame depends only on source frames and the filter, so the
// super-periods of the fast loop are computed side by side and written in
// order through the same output stage. The workers read a regular file's
// spans themselves; any other source the calling thread reads in order into a
// shared ring of blocks, handing each super-period out once its frames are
// loaded. Console text, peaks and destination
// bytes are those of run_fast_conversion, for any number of threads. Memory
// grows with the threads (a few MiB each), never with the file.
#pragma once

#include <cstdint>

#include "fast_conversion.h"

struct SourceFrames;

/// Most worker threads the j option accepts.
constexpr std::int32_t most_threads = 256;

/// How the source is read. With `any`, a regular file that holds every frame
/// of the run is read by the workers themselves (each its own span, with
/// pread), which keeps one reading thread from limiting the run; anything else
/// is read in order by the calling thread. `in_order` always reads in order.
enum class SourceReading { any, in_order };

/// run_fast_conversion on `threads` worker threads (1..most_threads), with
/// identical output bytes and console text. Anything but a whole regular
/// file is read front to back, so pipes work. `failed` after a failed write (its line printed) or when the threads
/// or their memory cannot be had (its line printed). The files stay open.
RunStatus run_threaded_conversion(const FastKernels& kernels, SourceFrames& source, const OutputFile& destination,
                                  double gain, bool quiet, const RunPlan& plan, const CoefficientTable& table,
                                  std::int32_t threads, SourceReading reading = SourceReading::any);
