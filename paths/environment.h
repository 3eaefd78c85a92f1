/* The process environment, read and changed by narrow ASCII names (at most 39
 * characters; a longer name ends the process through fatal_abort). Values are UTF-16.
 * A variable with an empty value counts as absent. */
#ifndef VORNIX_PATHS_ENVIRONMENT_H
#define VORNIX_PATHS_ENVIRONMENT_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A heap copy of the value, owned by the caller; NULL when absent, empty, longer than
 * 32,767 characters, or when no memory is left for the copy. */
wchar_t *get_env(const char *name);
void set_env(const char *name, const wchar_t *value);
void unset_env(const char *name);

#ifdef __cplusplus
}
#endif

#endif
