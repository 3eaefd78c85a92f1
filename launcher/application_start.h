#ifndef VORNIX_LAUNCHER_APPLICATION_START_H
#define VORNIX_LAUNCHER_APPLICATION_START_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the application library and returns what its run_code returns, the exit code of
 * the whole run: in a child, with its own arguments; in a parent that runs the application
 * itself from a sound cache, with the arguments its child would have had. library_path
 * and the arguments must stay valid for the life of the process. */
int start_application(const wchar_t *library_path, int argc, wchar_t **argv);

#ifdef __cplusplus
}
#endif

#endif
