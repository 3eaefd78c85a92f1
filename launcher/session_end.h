#ifndef VORNIX_LAUNCHER_SESSION_END_H
#define VORNIX_LAUNCHER_SESSION_END_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parent: creates, on a thread of its own, a hidden window whose message of the session's
 * end interrupts the run as a console event does; returns once the window exists (or
 * cannot be had). */
void start_session_window(void);
/* The class of that window, for those who look for it. */
#define SESSION_WINDOW_CLASS L"VornixOnefileSessionEnd"

#ifdef __cplusplus
}
#endif

#endif
