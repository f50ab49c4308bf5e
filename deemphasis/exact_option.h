// The --exact argument: recognised anywhere after the two file names, taken
// out before the gain is read, so the other arguments keep their meaning.
#pragma once

#include <vector>

struct FilterArguments {
    bool exact;                         // "--exact" was among them
    std::vector<const char*> arguments; // the names and the rest, without it
};

/// From the arguments that settle_gain takes (the two file names first),
/// removes every "--exact" after the names; the rest in their order.
FilterArguments take_exact_option(int argument_count, const char* const* arguments);
