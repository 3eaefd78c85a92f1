/* The ways the launcher ends a process, and the messages of its failures. None of the
 * fatal_ procedures returns, and none runs the clean-up of the extraction directory: the
 * parent's steps print with the report_ procedures instead, return their failure, and
 * wWinMain cleans up and ends with FAILURE_EXIT_CODE.
 *
 *   fatal_error          fixed message + line feed on standard output, exit code 2
 *   fatal_system_error   "message ([Error code] system text)" on standard error, exit code 2
 *   fatal_open_error     "Error, failed to open '<path>' for writing." on standard error, exit code 2
 *   fatal_expand_error   "Error, couldn't runtime expand spec '<template>'." on standard error, then abort
 *   fatal_abort          no message; fail-fast (status 0xC0000409) where the processor offers it,
 *                        otherwise the unhandled-exception path and exit code 3
 *
 * Text goes through the C runtime's streams in text mode, so every line feed reaches the
 * handle as CR LF. A launcher built to show its failures (failure_dialog.h) also shows a
 * message in a message box when its stream is not usable. fatal_abort is what every overflowing bounded copy and every impossible
 * state calls; it flushes nothing and runs no exit handler. */
#ifndef VORNIX_DIAGNOSTICS_FATAL_H
#define VORNIX_DIAGNOSTICS_FATAL_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Windows error codes as GetLastError returns them. */
typedef unsigned long system_error_code;

/* The exit code of every ending through a message. */
#define FAILURE_EXIT_CODE 2

/* The messages alone, as the fatal_ procedure of the same name prints them. */
void report_error(const char *message);
void report_path_error(const char *format, const wchar_t *path);
void report_open_error(const wchar_t *path);

__attribute__((noreturn)) void fatal_error(const char *message);
void report_system_error(const char *message, system_error_code code);
__attribute__((noreturn)) void fatal_system_error(const char *message, system_error_code code);
__attribute__((noreturn)) void fatal_open_error(const wchar_t *path);
/* format holds one %ls, for the path, and ends in its own line feed. */
__attribute__((noreturn)) void fatal_expand_error(const wchar_t *template_text);
__attribute__((noreturn)) void fatal_abort(void);
/* fatal_abort's ending on a processor without fail-fast; callable on its own for tests. */
__attribute__((noreturn)) void fatal_abort_through_exception_filter(void);

/* A thread that works ahead of another holds its reports: from hold_reports on, the first
 * report that thread makes is kept instead of printed (later ones are not kept), until it
 * knows whether the work that came before its failure went well: release_held_report
 * prints the kept report as it was made, drop_held_report forgets it. Either ends the
 * holding; reports of every other thread print at once meanwhile. One thread at a time. */
void hold_reports(void);
void release_held_report(void);
void drop_held_report(void);

/* The text that stands in the system-error line when the system has none for a code. */
#define SYSTEM_ERROR_NO_TEXT "no system text for this code"

#ifdef __cplusplus
}
#endif

#endif
