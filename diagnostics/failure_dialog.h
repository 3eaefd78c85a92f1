/* A failure's message in a message box, for a launcher that no one could otherwise hear:
 * started from the desktop, a GUI program has no standard output or error, and the
 * message that fatal.h writes there goes nowhere.
 *
 * Once show_failures_in_dialog has been called, every message of fatal.h whose own stream
 * (standard output for report_error, standard error for the others) is not usable is kept;
 * the first one kept is shown by show_unseen_failure, which every fatal_ ending calls before
 * it ends the process and the launcher's entry calls before it returns. A stream is usable
 * when GetStdHandle gives neither NULL nor INVALID_HANDLE_VALUE and GetFileType knows the
 * handle's type (a disk file, a pipe or a character device such as a console or NUL): then
 * whoever started the process chose where the text goes, and it goes there alone.
 *
 * No box is shown where no one can see one: in a window station that is not visible (a
 * service's), a message box would wait for a click that never comes.
 *
 * user32 is loaded only to show a box: a run that fails nowhere, or whose messages all
 * reach their streams, never loads it. */
#ifndef VORNIX_DIAGNOSTICS_FAILURE_DIALOG_H
#define VORNIX_DIAGNOSTICS_FAILURE_DIALOG_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* From now on, messages that their stream cannot show are kept for a box with this title
 * (a string that lives as long as the process; empty: the system's "Error"). */
void show_failures_in_dialog(const wchar_t *title);

/* Shows the first kept message, once, in a box with MB_ICONERROR, and waits until it is
 * closed; nothing when none was kept. */
void show_unseen_failure(void);

/* For fatal.c: keeps `text` (a complete message without its final line feed) unless a box
 * is not wanted, one is kept already, or the stream STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
 * that the message was written to is usable. */
void keep_unseen_failure(DWORD stream, const wchar_t *text);
bool standard_stream_usable(DWORD stream);

#ifdef __cplusplus
}
#endif

#endif
