#ifndef VORNIX_LAUNCHER_CLEANUP_H
#define VORNIX_LAUNCHER_CLEANUP_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ends a running child after its grace time (at once when it was never let go on), then
 * deletes the extraction directory if this run made it and no earlier call did. Any
 * thread may call it. */
void cleanup_run(void);
/* A console event or the session's end: stops the extraction (at its next write), then
 * cleans up. Never on the thread that extracts. */
void interrupt_run(void);
BOOL WINAPI console_control_handler(DWORD control_type);
/* The pause between deletion attempts; tests count attempts through it. */
extern void (*cleanup_pause)(DWORD milliseconds);

#ifdef __cplusplus
}
#endif

#endif
