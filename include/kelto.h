/* Process library of the platform: starting and signalling programs by name. */
#ifndef KELTO_H
#define KELTO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the command line (split on blanks, run without a shell) and does not wait
 * for it. Returns 0 once the program runs, non-zero when it cannot be executed.
 * *child receives the new process id when child is not null. */
int kelto_spawn(const char *cmdline, int flags, int *child);

/* Sends sig to every process whose program name (the first blank-separated word of
 * its first argument) is name, never to the caller. Returns how many were signalled,
 * or -1 when the process table cannot be read. */
int kelto_killAll(const char *name, int sig);

#ifdef __cplusplus
}
#endif

#endif /* KELTO_H */
