#ifndef VORNIX_LAUNCHER_CLEANUP_H
#define VORNIX_LAUNCHER_CLEANUP_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ends a running child after its grace time, then deletes the extraction directory if
 * this run made it. Any thread may call it. */
void cleanup_run(void);
BOOL WINAPI console_control_handler(DWORD control_type);
/* The pause between deletion attempts; tests count attempts through it. */
extern void (*cleanup_pause)(DWORD milliseconds);

#ifdef __cplusplus
}
#endif

#endif
