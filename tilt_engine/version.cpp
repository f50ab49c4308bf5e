#include "tiltback/tiltback.h"

#include <string>

// The placeholder keeps its text in a std::string so that the library, like
// the engine it stands for, needs the C and C++ run-time libraries.
const char* tiltback_version() {
    static const std::string version = TILTBACK_VERSION;
    return version.c_str();
}
