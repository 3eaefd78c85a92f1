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

#include <stdbool.h>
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

/* A thread that works ahead of others holds its reports in a report of its own: from
 * hold_reports on, the first report that thread makes is kept there instead of printed
 * (later ones are not kept), until the thread calls stop_holding_reports. What was kept
 * stays kept until another step knows whether the work that came before the failure went
 * well: release_held_report prints it as it was made, drop_held_report forgets it, from any
 * thread that does not hold its own reports. Reports of every other thread print at once
 * meanwhile. At most HELD_REPORT_THREADS threads hold at a time; a thread beyond them is
 * refused (false), and its reports print at once. */
#define HELD_REPORT_THREADS 4
#define HELD_PATH_UNITS 8192

enum held_kind { HELD_NOTHING, HELD_ERROR, HELD_SYSTEM_ERROR, HELD_PATH_ERROR };

/* Messages and formats are string constants, kept by address; the path is copied. */
struct held_report {
  enum held_kind kind;
  const char *message;
  system_error_code code;
  wchar_t path[HELD_PATH_UNITS];
};

bool hold_reports(struct held_report *report);
void stop_holding_reports(void);
void release_held_report(struct held_report *report);
void drop_held_report(struct held_report *report);

/* The text that stands in the system-error line when the system has none for a code. */
#define SYSTEM_ERROR_NO_TEXT "no system text for this code"

#ifdef __cplusplus
}
#endif

#endif
