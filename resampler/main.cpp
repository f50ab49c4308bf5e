// ratemill's entry: the standard streams, then the run (run.cpp).
#include "program.h"
#include "ratemill.h"

int main(int argc, char** argv) {
    prepare_standard_streams();
    return run_ratemill(argc, argv);
}
