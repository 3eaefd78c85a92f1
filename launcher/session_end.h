#ifndef VORNIX_LAUNCHER_SESSION_END_H
#define VORNIX_LAUNCHER_SESSION_END_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parent: creates, on a thread of its own, a hidden window whose message of the session's
 * end interrupts the run as a console event does; returns at once, while the thread
 * creates the window (without one where none can be had). */
void start_session_window(void);
/* Parent, before it ends: if the window heard of the session's end, waits (bounded) until
 * it has answered, so that the system hears that the clean-up is done. */
void await_session_end_answer(void);
/* The class of that window, for those who look for it. */
#define SESSION_WINDOW_CLASS L"VornixOnefileSessionEnd"

#ifdef __cplusplus
}
#endif

#endif
