#include "tiltback.h"
#include "wave_io.h"

int main(int argc, char** argv) {
    prepare_standard_streams();
    return run_tiltback(argc, argv);
}
