/* Fixed-capacity UTF-16 path buffers. A capacity counts code units including the
 * terminator. Every copy or append into such a buffer goes through these two
 * procedures: when the text and its terminator do not fit, the process ends through
 * fatal_abort, without a message. */
#ifndef VORNIX_PATHS_PATH_BUFFER_H
#define VORNIX_PATHS_PATH_BUFFER_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

void copy_bounded(wchar_t *destination, const wchar_t *source, size_t capacity);
/* Appends after the current end; the room is capacity minus the current length. */
void append_bounded(wchar_t *destination, const wchar_t *source, size_t capacity);
/* Appends narrow text byte by byte, each byte widened by the C runtime's multibyte
 * conversion in the locale the launcher never changes (so byte value = code unit). A
 * byte that does not give exactly one wide character ends the process through
 * fatal_abort, as does text that does not fit. */
void append_widened(wchar_t *destination, const char *source, size_t capacity);

/* The "\\?\" prefix and the "UNC\" that replaces a network path's leading "\\". */
#define LONG_FORM_EXTRA_UNITS 8
/* Copies a full path in the form that the file system calls take at any length: "C:\x"
 * becomes "\\?\C:\x", "\\server\share\x" becomes "\\?\UNC\server\share\x". Only that
 * form passes paths over 260 units on a Windows without long paths switched on. Paths
 * of another shape (relative, already prefixed) are copied as they are. */
void copy_long_form(wchar_t *destination, const wchar_t *path, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
