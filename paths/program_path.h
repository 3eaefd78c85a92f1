/* The launcher's own executable path: plain (as GetModuleFileNameW reports it) or
 * resolved (final path without the long-path prefixes, directory part in short form). */
#ifndef VORNIX_PATHS_PROGRAM_PATH_H
#define VORNIX_PATHS_PROGRAM_PATH_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROGRAM_PATH_UNITS 4097

/* Computed once per variant and kept until the process ends. */
const wchar_t *get_program_path(bool resolved);
void resolve_final_path(wchar_t *path, size_t capacity);
void shorten_directory_part(wchar_t *path, size_t capacity);
/* The prefix step of resolve_final_path, in place: "\\?\X:..." loses its "\\?\", and
 * "\\?\UNC\server\share..." becomes "\\server\share...". Other forms, volume
 * GUID paths among them, stay as they are. */
void remove_long_path_prefix(wchar_t *path);

#ifdef __cplusplus
}
#endif

#endif
