// ratemill with the plain reference conversion loop, so that bench/compare.sh
// can time the fast loop against it on whole runs. Same output bytes.
#include "plain_conversion.h"
#include "ratemill.h"

int main(int argc, char** argv) {
    prepare_standard_streams();
    return run_ratemill(argc, argv, run_plain_conversion);
}
