// Prints the cores this process may run on, as the programs count them for
// j0 and --jobs=0, so that bench/compare.sh sets their floor on the same count.
#include <cstdio>

#include "usable_cores.h"

int main() {
    std::printf("%d\n", static_cast<int>(usable_cores(256)));
    return 0;
}
