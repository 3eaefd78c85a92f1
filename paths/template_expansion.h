/* Path templates: text with {TOKEN}s expanded at run time, such as
 * "{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}". */
#ifndef VORNIX_PATHS_TEMPLATE_EXPANSION_H
#define VORNIX_PATHS_TEMPLATE_EXPANSION_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True with the expanded path in output; false when the template cannot be expanded
 * (unknown token, shell folder unavailable, literal text that does not fit), with what
 * was expanded before the failure in output. A token value that does not fit ends the
 * process through fatal_abort. */
bool expand_template_path(wchar_t *output, const wchar_t *template_text, size_t capacity);
/* Appends the shell folder (a CSIDL value) to output; false, output unchanged, when the
 * system does not give it (S_FALSE included). room counts the units left after output's
 * current end, terminator included; a folder that does not fit ends the process
 * through fatal_abort. */
bool append_shell_folder(wchar_t *output, int folder, size_t room);

#ifdef __cplusplus
}
#endif

#endif
