/* Started under a test-chosen program name: asks kelto_killAll to signal every
 * process of its own name and exits 0 only if it survived. */
#include <signal.h>
#include <stdio.h>

#include "kelto.h"

int main(int argc, char **argv) {
    (void)argc;
    int n = kelto_killAll(argv[0], SIGTERM);
    printf("%d\n", n);
    return 0;
}
