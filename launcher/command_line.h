#ifndef VORNIX_LAUNCHER_COMMAND_LINE_H
#define VORNIX_LAUNCHER_COMMAND_LINE_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Splits a process's command line into its arguments as the system's own parser
 * (CommandLineToArgvW) does, so that the parent need not load the shell library for it:
 * - argument 0, the program, runs from an opening double quote to the next one, or else
 *   to the first blank (space or tab), backslashes and quotes in it as they stand;
 * - the other arguments are separated by blanks outside double quotes; 2n backslashes
 *   before a quote become n and the quote opens or closes a quoted part, 2n + 1 become n
 *   and a literal quote; other backslashes stand as they are; the quotes of a run that are
 *   not escaped are counted together with the quote that opened the quoted part the run
 *   is in, if any: every third is a literal quote, and a quoted part is open after the run
 *   exactly when the count leaves one over.
 * An empty line gives one empty argument 0, where the system's parser gives the
 * program's path.
 * Writes the arguments, each NUL-terminated, into TEXT and a pointer to each into
 * ARGUMENTS; returns their count, or -1 when either has too little room. Room for
 * wcslen(line) + 1 units and wcslen(line) / 2 + 2 pointers always suffices. */
int split_command_line(const wchar_t *line, wchar_t *text, size_t text_units, wchar_t **arguments,
                       size_t argument_room);

/* The same for the process's own command line, into storage of this file that holds the
 * longest one a process can have, a null entry after the last argument; NULL for a longer
 * line. The result stays valid until the next call. */
wchar_t **split_process_command_line(const wchar_t *line, int *count);

#ifdef __cplusplus
}
#endif

#endif
