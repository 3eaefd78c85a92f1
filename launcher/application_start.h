#ifndef VORNIX_LAUNCHER_APPLICATION_START_H
#define VORNIX_LAUNCHER_APPLICATION_START_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Child: loads the application library and returns what its run_code returns, the exit
 * code of the whole run. library_path must stay valid for the life of the process. */
int start_application(const wchar_t *library_path);

#ifdef __cplusplus
}
#endif

#endif
