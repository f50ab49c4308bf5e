#include "tiltback.h"

int main(int argc, char** argv) {
    return run_tiltback(argc, argv);
}
