/* The run's first steps in both roles: which role this process has, the directory it
 * works in, and what the parent publishes for its child. */
#ifndef VORNIX_LAUNCHER_ROLES_H
#define VORNIX_LAUNCHER_ROLES_H

#include "launcher/launcher_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The run's first step, before any library is loaded: the current directory leaves the
 * search for libraries (an empty DLL directory), so that no DLL is ever found there. */
void keep_current_directory_out_of_dll_search(void);
enum launcher_role detect_role(void);
void prepare_parent_environment(void);
void compute_extraction_directory(void);
/* Prints its message and returns false when it fails. */
bool register_console_handler(void);
void publish_launcher_directory(void);

#ifdef __cplusplus
}
#endif

#endif
