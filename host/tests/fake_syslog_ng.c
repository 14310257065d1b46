/* Stands in for syslog-ng inside the test's private PID namespace: runs until
 * killed, takes the hang-up signal (reload) as the daemon does. */
#include <signal.h>
#include <unistd.h>

static void onHangup(int sig) { (void)sig; }

int main(void) {
    signal(SIGHUP, onHangup);
    for (;;) pause();
}
