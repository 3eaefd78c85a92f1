#ifndef VORNIX_LAUNCHER_SESSION_END_H
#define VORNIX_LAUNCHER_SESSION_END_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parent: waits for the child while a hidden window hears of the session's end, whose
 * message runs the clean-up as a console event does. */
void wait_for_child(HANDLE child);
/* The class of that window, for those who look for it. */
#define SESSION_WINDOW_CLASS L"VornixOnefileSessionEnd"

#ifdef __cplusplus
}
#endif

#endif
