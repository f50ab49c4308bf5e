/*
 * Copies the arguments in order while dropping each "--exact" from index 2 on; repeats just set
 * the flag again.
 */
#include "exact_option.h"

#include <cstring>

FilterArguments take_exact_option(int argument_count, const char* const* arguments) {
    FilterArguments result{false, {}};
    for (int i = 0; i < argument_count; ++i) {
        if (i >= 2 && std::strcmp(arguments[i], "--exact") == 0) {
            result.exact = true;
        } else {
            result.arguments.push_back(arguments[i]);
        }
    }
    return result;
}
