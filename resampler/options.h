// ratemill's command line: the options record, their parsing, and the program's
// texts gathered as a ProgramText (the texts themselves are in messages.h).
#pragma once

#include <cstdint>

#include "converter_options.h"
#include "program.h"

/// The banner, notice, usage lines and --help text (every option with its
/// range and default, the accepted input, examples and the exit statuses).
extern const ProgramText ratemill_text;

/// Parses option arguments in order into `options`; the first bad one prints
/// its error line and its reason, and gives false.
bool parse_converter_options(int count, const char* const* arguments, ConverterOptions& options);

/// Whether the (parsed) option arguments hold m: the source's other chunks
/// are carried over.
bool carries_chunks(int count, const char* const* arguments);

/// Whether the (parsed) option arguments hold w64: an RF64 destination
/// whatever its size.
bool asks_rf64(int count, const char* const* arguments);
