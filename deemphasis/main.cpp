/*
 * Prepares the standard streams, then returns run_tiltback's result as exit status.
 */
#include "program.h"
#include "tiltback.h"

int main(int argc, char** argv) {
    prepare_standard_streams();
    return run_tiltback(argc, argv);
}
