#include "diagnostics/fatal.h"

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/failure_dialog.h"

#ifndef PF_FASTFAIL_AVAILABLE
#define PF_FASTFAIL_AVAILABLE 23
#endif
#ifndef FAST_FAIL_FATAL_APP_EXIT
#define FAST_FAIL_FATAL_APP_EXIT 7
#endif

/* FormatMessageA: take the text from the system, no inserts, let the system allocate. */
#define SYSTEM_TEXT_FLAGS \
  (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER)
/* English (United States): the lines read the same on every machine that has that text. */
#define SYSTEM_TEXT_LANGUAGE 0x409

/* A message line without a path (a fixed message and a system's text), and one with a path
 * of up to 32,767 units. */
#define FAILURE_LINE_UNITS 4096
#define FAILURE_PATH_TEXT_UNITS 33024

/* The message as a box shows it: each byte becomes the code unit of the same value, as
 * everywhere in the launcher (its messages are ASCII). */
static wchar_t *widened(const char *text) {
  static wchar_t wide[FAILURE_LINE_UNITS];
  size_t length = strlen(text);
  if (length >= FAILURE_LINE_UNITS) fatal_abort();
  for (size_t i = 0; i <= length; ++i) wide[i] = (wchar_t)(unsigned char)text[i];
  return wide;
}

/* The threads that hold their reports, and where each keeps its first. */
static SRWLOCK holders_lock = SRWLOCK_INIT;
static struct {
  DWORD thread;
  struct held_report *report;
} holders[HELD_REPORT_THREADS];

static struct held_report *holders_report(DWORD thread) {
  struct held_report *report = NULL;
  AcquireSRWLockShared(&holders_lock);
  for (int i = 0; i < HELD_REPORT_THREADS && report == NULL; ++i) {
    if (holders[i].thread == thread) report = holders[i].report;
  }
  ReleaseSRWLockShared(&holders_lock);
  return report;
}

/* True when the calling thread holds its reports: the first is kept, later ones are not
 * (the first failure ends that thread's work). */
static bool keep_report(enum held_kind kind, const char *message, system_error_code code, const wchar_t *path) {
  struct held_report *held = holders_report(GetCurrentThreadId());
  if (held == NULL) return false;
  if (held->kind != HELD_NOTHING) return true;
  if (path != NULL) {
    if (wcslen(path) >= HELD_PATH_UNITS) fatal_abort();
    wcscpy(held->path, path);
  }
  held->kind = kind;
  held->message = message;
  held->code = code;
  return true;
}

bool hold_reports(struct held_report *report) {
  report->kind = HELD_NOTHING;
  DWORD thread = GetCurrentThreadId();
  bool held = false;
  AcquireSRWLockExclusive(&holders_lock);
  for (int i = 0; i < HELD_REPORT_THREADS && !held; ++i) {
    if (holders[i].thread == 0 || holders[i].thread == thread) {
      holders[i].thread = thread;
      holders[i].report = report;
      held = true;
    }
  }
  ReleaseSRWLockExclusive(&holders_lock);
  return held;
}

void stop_holding_reports(void) {
  DWORD thread = GetCurrentThreadId();
  AcquireSRWLockExclusive(&holders_lock);
  for (int i = 0; i < HELD_REPORT_THREADS; ++i) {
    if (holders[i].thread == thread) {
      holders[i].thread = 0;
      holders[i].report = NULL;
    }
  }
  ReleaseSRWLockExclusive(&holders_lock);
}

void drop_held_report(struct held_report *report) { report->kind = HELD_NOTHING; }

void release_held_report(struct held_report *report) {
  switch (report->kind) {
    case HELD_ERROR: report_error(report->message); break;
    case HELD_SYSTEM_ERROR: report_system_error(report->message, report->code); break;
    case HELD_PATH_ERROR: report_path_error(report->message, report->path); break;
    case HELD_NOTHING: break;
  }
  report->kind = HELD_NOTHING;
}

void report_error(const char *message) {
  if (keep_report(HELD_ERROR, message, 0, NULL)) return;
  puts(message);
  keep_unseen_failure(STD_OUTPUT_HANDLE, widened(message));
}

void fatal_error(const char *message) {
  report_error(message);
  show_unseen_failure();
  exit(FAILURE_EXIT_CODE);
}

void report_system_error(const char *message, system_error_code code) {
  if (keep_report(HELD_SYSTEM_ERROR, message, code, NULL)) return;
  char *text = NULL;
  DWORD length = FormatMessageA(SYSTEM_TEXT_FLAGS, NULL, code, SYSTEM_TEXT_LANGUAGE,
                                (LPSTR)&text, 0, NULL);
  if (length == 0 || text == NULL) {
    text = SYSTEM_ERROR_NO_TEXT;
    length = 0;
  }
  /* The system ends its texts with a line break; the line has its own. */
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
    text[--length] = '\0';
  }
  /* The code prints as a signed 32-bit number; the text buffer is left to the exit. */
  static char line[FAILURE_LINE_UNITS];
  int line_length = snprintf(line, sizeof line, "%s ([Error %ld] %s)", message, (long)(LONG)code, text);
  if (line_length < 0 || line_length >= (int)sizeof line) fatal_abort();
  fprintf(stderr, "%s\n", line);
  keep_unseen_failure(STD_ERROR_HANDLE, widened(line));
}

void fatal_system_error(const char *message, system_error_code code) {
  report_system_error(message, code);
  show_unseen_failure();
  exit(FAILURE_EXIT_CODE);
}

void report_open_error(const wchar_t *path) { report_path_error("Error, failed to open '%ls' for writing.\n", path); }

void fatal_open_error(const wchar_t *path) {
  report_open_error(path);
  show_unseen_failure();
  exit(FAILURE_EXIT_CODE);
}

void report_path_error(const char *format, const wchar_t *path) {
  if (keep_report(HELD_PATH_ERROR, format, 0, path)) return;
  fprintf(stderr, format, path);
  /* The box gets the path's own characters, which the stream's narrow text may not hold;
   * the format's final line feed is the stream's alone. */
  static wchar_t text[FAILURE_PATH_TEXT_UNITS];
  int length = _snwprintf(text, FAILURE_PATH_TEXT_UNITS, widened(format), path);
  if (length < 0 || length >= FAILURE_PATH_TEXT_UNITS) fatal_abort();
  text[length] = L'\0';
  if (length > 0 && text[length - 1] == L'\n') text[length - 1] = L'\0';
  keep_unseen_failure(STD_ERROR_HANDLE, text);
}

void fatal_expand_error(const wchar_t *template_text) {
  /* Standard error is unbuffered: the line is out before the process ends. */
  report_path_error("Error, couldn't runtime expand spec '%ls'.\n", template_text);
  show_unseen_failure();
  fatal_abort();
}

/* The ending without fail-fast: the fault goes to the system's unhandled-exception filter
 * as a non-continuable STATUS_FATAL_APP_EXIT, and the process ends with code 3 when the
 * filter returns. Nothing of the C runtime runs. */
__attribute__((noreturn)) void fatal_abort_through_exception_filter(void) {
  EXCEPTION_RECORD record;
  CONTEXT context;
  ZeroMemory(&record, sizeof record);
  ZeroMemory(&context, sizeof context);
  RtlCaptureContext(&context);
  record.ExceptionCode = STATUS_FATAL_APP_EXIT;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = __builtin_return_address(0);
  EXCEPTION_POINTERS pointers = {&record, &context};
  SetUnhandledExceptionFilter(NULL);
  UnhandledExceptionFilter(&pointers);
  TerminateProcess(GetCurrentProcess(), 3);
  __builtin_unreachable();
}

void fatal_abort(void) {
  if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
    /* Fail-fast request: the kernel ends the process at once with 0xC0000409. */
    __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
  }
  fatal_abort_through_exception_filter();
}
