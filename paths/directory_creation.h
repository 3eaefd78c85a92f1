/* Creating the directories above a target file, with a table of directories known to
 * exist, so that repeated requests cost no system call. Any thread may call these, several
 * at once. */
#ifndef VORNIX_PATHS_DIRECTORY_CREATION_H
#define VORNIX_PATHS_DIRECTORY_CREATION_H

#include <stdbool.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

bool create_directory_cached(const wchar_t *path);
bool create_parent_directories(const wchar_t *file_path);
/* Creates a new directory that only the current user may open, and remembers it. Returns
 * ERROR_SUCCESS, or the system's error code (ERROR_ALREADY_EXISTS when anything is
 * already at the path: an existing directory is never taken over). */
unsigned long create_private_directory(const wchar_t *path);

#ifdef __cplusplus
}
#endif

#endif
