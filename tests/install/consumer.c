/* A user's program of both engines, built from the installed packages. */
#include <ratemill/ratemill.h>
#include <tiltback/tiltback.h>

#include <stdio.h>

int main(void) {
    printf("ratemill %s\ntiltback %s\n", ratemill_version(), tiltback_version());
    return 0;
}
