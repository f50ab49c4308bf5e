#include "ratemill.h"

int main(int argc, char** argv) {
    return run_ratemill(argc, argv);
}
