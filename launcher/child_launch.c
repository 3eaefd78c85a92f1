#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "diagnostics/fatal.h"
#include "launcher/child_launch.h"
#include "launcher/command_line.h"
#include "launcher/extraction_cache.h"
#include "launcher/launcher_state.h"
#include "launcher/roles.h"
#include "launcher/stale_runs.h"
#include "paths/environment.h"
#include "paths/path_buffer.h"

#define MODULE_PATH_UNITS 4096
/* The application's time to start before the sweep of dead runs competes with it. */
#define SWEEP_DELAY_MILLISECONDS 1000
/* The longest command line Windows accepts, terminator included. */
#define CHILD_COMMAND_LINE_UNITS 32768

wchar_t child_command_line[CHILD_COMMAND_LINE_UNITS];

static wchar_t module_path[MODULE_PATH_UNITS];
/* What the child runs: the module path, or in program mode the packed program. */
static const wchar_t *child_program;
static size_t command_line_length;

static void append_unit(wchar_t unit) {
  if (command_line_length + 1 >= CHILD_COMMAND_LINE_UNITS) fatal_abort();
  child_command_line[command_line_length++] = unit;
  child_command_line[command_line_length] = L'\0';
}

static void append_units(wchar_t unit, size_t count) {
  while (count-- > 0) append_unit(unit);
}

/* Quotes so that CommandLineToArgvW and the C runtime give the argument back unchanged:
 * backslashes are literal except in runs before a double quote, where each is doubled
 * and the quote gets one more. */
static void append_quoted_argument(const wchar_t *argument) {
  append_unit(L'"');
  for (const wchar_t *p = argument;; ++p) {
    size_t backslashes = 0;
    while (*p == L'\\') {
      ++backslashes;
      ++p;
    }
    if (*p == L'\0') {
      append_units(L'\\', 2 * backslashes);
      break;
    }
    if (*p == L'"') {
      append_units(L'\\', 2 * backslashes + 1);
    } else {
      append_units(L'\\', backslashes);
    }
    append_unit(*p);
  }
  append_unit(L'"');
}

/* An empty argument is quoted too: written as nothing, the child would lose it. */
static bool needs_quotes(const wchar_t *argument) {
  return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"") != NULL;
}

void build_child_command_line(wchar_t **arguments, int count) {
  command_line_length = 0;
  child_command_line[0] = L'\0';
  for (int i = 0; i < count; ++i) {
    if (i > 0) append_unit(L' ');
    if (needs_quotes(arguments[i])) {
      append_quoted_argument(arguments[i]);
    } else {
      for (const wchar_t *p = arguments[i]; *p; ++p) append_unit(*p);
    }
  }
}

/* A tool that stops a program ends the process it started: the parent. The child, the
 * real application, goes with it through a job that ends its processes when the parent's
 * handle closes, at exit or at a kill. Processes the application starts leave the job
 * silently, so what it means to leave running survives the run. NULL where no such job can
 * be made. The handle is never inherited, and stays open until the parent ends, however it
 * ends. */
static HANDLE make_child_job(void) {
  HANDLE job = CreateJobObjectW(NULL, NULL);
  if (job == NULL) return NULL;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return NULL;
  }
  return job;
}

/* Room for an attribute list of one attribute: its size as the system reports it is far
 * below this on every version that has the job-list attribute. */
#define ATTRIBUTE_LIST_BYTES 256

/* The child is created inside the job, atomically: a parent killed at any moment leaves no
 * child outside it. */
static BOOL create_child_in_job(HANDLE job, STARTUPINFOW *startup, PROCESS_INFORMATION *child) {
  union {
    unsigned char bytes[ATTRIBUTE_LIST_BYTES];
    void *align;
  } list;
  SIZE_T size = sizeof list;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = (LPPROC_THREAD_ATTRIBUTE_LIST)&list;
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return FALSE;
  BOOL created = FALSE;
  if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job, NULL, NULL)) {
    STARTUPINFOEXW extended;
    ZeroMemory(&extended, sizeof extended);
    extended.StartupInfo = *startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attributes;
    created = CreateProcessW(child_program, child_command_line, /*lpProcessAttributes=*/NULL,
                             /*lpThreadAttributes=*/NULL, /*bInheritHandles=*/TRUE,
                             NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                             /*lpEnvironment=*/NULL,
                             /*lpCurrentDirectory=*/NULL, &extended.StartupInfo, child);
  }
  DeleteProcThreadAttributeList(attributes);
  return created;
}

/* Where the system refuses that (a Windows before 10 has no job-list attribute; an
 * enclosing job may forbid a job of our own), the child is created suspended and put in the
 * job before it runs a single instruction, so nothing it starts escapes early. A parent
 * killed between the two calls leaves the suspended child outside any job. Without a job
 * at all the run goes on untied. Either way the child is left suspended, for the caller to
 * resume; false, with the system's error, when no child could be created. */
static bool create_child(STARTUPINFOW *startup, PROCESS_INFORMATION *child) {
  HANDLE job = make_child_job();
  if (job != NULL && create_child_in_job(job, startup, child)) return true;
  if (!CreateProcessW(child_program, child_command_line,
                      /*lpProcessAttributes=*/NULL, /*lpThreadAttributes=*/NULL,
                      /*bInheritHandles=*/TRUE, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                      /*lpEnvironment=*/NULL, /*lpCurrentDirectory=*/NULL, startup, child)) {
    DWORD code = GetLastError();
    if (job != NULL) CloseHandle(job);
    SetLastError(code);
    return false;
  }
  if (job != NULL && !AssignProcessToJobObject(job, child->hProcess)) CloseHandle(job);
  return true;
}

const wchar_t *launcher_module_path(void) {
  if (module_path[0] == L'\0') {
    DWORD length = GetModuleFileNameW(NULL, module_path, MODULE_PATH_UNITS);
    /* A full buffer means a truncated path, which would start some other file. */
    if (length == 0 || length >= MODULE_PATH_UNITS) fatal_abort();
  }
  return module_path;
}

wchar_t **child_arguments(int *count) {
  launcher_module_path();
  wchar_t **arguments = split_process_command_line(GetCommandLineW(), count);
  /* Longer than the system lets a process's command line be. */
  if (arguments == NULL) fatal_abort();
  arguments[0] = module_path;
  return arguments;
}

/* Names, in a child started while its parent still extracts, the reading end of an
 * inherited pipe on which the parent writes, once every entry is written, the folder the
 * child runs from; the child removes it before the application runs, so that nothing the
 * application starts sees it. */
#define RELEASE_VARIABLE "VORNIX_ONEFILE_RELEASE"
/* Decimal digits of a handle's value, and the terminator. */
#define HANDLE_DIGITS_UNITS 24
/* The release: one unit that says which folder follows, the folder, its terminator. */
#define RELEASE_RUN_FOLDER L'R'
#define RELEASE_CACHE_FOLDER L'C'
#define RELEASE_MESSAGE_UNITS (1 + EXTRACTION_DIRECTORY_UNITS)

/* Parent: the writing end of the pipe of a child started early; NULL when the child is
 * started once the extraction is done. */
static HANDLE release_pipe;

static void prepare_startup(STARTUPINFOW *startup) {
  ZeroMemory(startup, sizeof *startup);
  startup->cb = sizeof *startup;
  startup->dwFlags = STARTF_USESTDHANDLES;
  startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
  /* A parent without any standard handle (started from a desktop) hands none down: a packed
   * console program then gets the handles of the console the system makes for it, rather
   * than none at all. A launcher child has no console either way. */
  if (startup->hStdInput == NULL && startup->hStdOutput == NULL && startup->hStdError == NULL) startup->dwFlags = 0;
}

/* Creates the child, suspended and in its job, publishes its handle for the console path
 * (released or not yet), and lets it run; false, with the system's error, when it cannot
 * be created. */
static bool create_and_publish_child(const wchar_t *program, bool released) {
  STARTUPINFOW startup;
  prepare_startup(&startup);
  int count = 0;
  wchar_t **arguments = child_arguments(&count);
  child_program = program != NULL ? program : module_path;
  arguments[0] = (wchar_t *)child_program;
  build_child_command_line(arguments, count);

  PROCESS_INFORMATION child;
  if (!create_child(&startup, &child)) return false;
  AcquireSRWLockExclusive(&child_handle_lock);
  InterlockedExchange(&child_released, released ? 1 : 0);
  child_process_handle = child.hProcess;
  ReleaseSRWLockExclusive(&child_handle_lock);
  /* An interrupt that came before the handle was there never reached the child: it ends
   * before it runs. A later one finds the handle. */
  if (InterlockedCompareExchange(&run_interrupted, 0, 0) != 0) TerminateProcess(child.hProcess, 0);
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  return true;
}

bool start_child_early(void) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  HANDLE reading, writing;
  if (!CreatePipe(&reading, &writing, &inherited, 0)) return false;
  /* The child gets the reading end alone: its read ends when the parent closes the other,
   * or ends. */
  SetHandleInformation(writing, HANDLE_FLAG_INHERIT, 0);
  char digits[HANDLE_DIGITS_UNITS];
  wchar_t value[HANDLE_DIGITS_UNITS] = L"";
  snprintf(digits, sizeof digits, "%llu", (unsigned long long)(uintptr_t)reading);
  append_widened(value, digits, HANDLE_DIGITS_UNITS);
  set_env(RELEASE_VARIABLE, value);
  /* What the child reads of the parent's environment is set before it starts. */
  publish_launcher_directory();
  bool started = create_and_publish_child(NULL, false);
  unset_env(RELEASE_VARIABLE);
  CloseHandle(reading);
  if (!started) {
    CloseHandle(writing);
    return false;
  }
  release_pipe = writing;
  return true;
}

/* Tells the child started early the folder it runs from, which a first start with a cache
 * has just put in place, and lets it go on. */
static void release_child(void) {
  static wchar_t message[RELEASE_MESSAGE_UNITS];
  message[0] = application_runs_from_cache() ? RELEASE_CACHE_FOLDER : RELEASE_RUN_FOLDER;
  message[1] = L'\0';
  append_bounded(message, application_directory(), RELEASE_MESSAGE_UNITS);
  InterlockedExchange(&child_released, 1);
  DWORD written = 0;
  /* A child that has ended reads nothing; the wait below then ends at once. */
  WriteFile(release_pipe, message, (DWORD)((wcslen(message) + 1) * sizeof(wchar_t)), &written, NULL);
  CloseHandle(release_pipe);
  release_pipe = NULL;
}

bool launch_child(const wchar_t *program, DWORD *exit_code) {
  if (release_pipe != NULL) {
    release_child();
  } else if (!create_and_publish_child(program, true)) {
    report_system_error("Error, couldn't launch child", GetLastError());
    return false;
  }
  HANDLE child = child_process_handle;

  /* Only this thread closes the handle, so waiting on it without the lock is safe; the
   * console path may terminate the child meanwhile, which ends this wait. */
  WaitForSingleObject(child, SWEEP_DELAY_MILLISECONDS);
  sweep_stale_runs();
  WaitForSingleObject(child, INFINITE);
  AcquireSRWLockExclusive(&child_handle_lock);
  if (!GetExitCodeProcess(child_process_handle, exit_code)) *exit_code = 1;
  CloseHandle(child_process_handle);
  child_process_handle = NULL;
  ReleaseSRWLockExclusive(&child_handle_lock);
  return true;
}

bool started_by_a_parent_that_extracts(void) {
  wchar_t *value = get_env(RELEASE_VARIABLE);
  free(value);
  return value != NULL;
}

bool await_release_by_parent(void) {
  wchar_t *value = get_env(RELEASE_VARIABLE);
  if (value == NULL) return false;
  unset_env(RELEASE_VARIABLE);
  unsigned long long handle_value = 0;
  bool digits = value[0] != L'\0';
  for (const wchar_t *unit = value; *unit != L'\0' && digits; ++unit) {
    digits = *unit >= L'0' && *unit <= L'9' && handle_value <= (UINT64_MAX - 9) / 10;
    handle_value = handle_value * 10 + (unsigned long long)(*unit - L'0');
  }
  free(value);
  if (!digits) return false;
  /* Read until the parent closes its end: the whole message, or nothing where the parent
   * ended first. */
  HANDLE pipe = (HANDLE)(uintptr_t)handle_value;
  static wchar_t message[RELEASE_MESSAGE_UNITS];
  DWORD bytes = 0;
  for (;;) {
    DWORD got = 0;
    if (bytes == sizeof message || !ReadFile(pipe, (char *)message + bytes, sizeof message - bytes, &got, NULL) ||
        got == 0) {
      break;
    }
    bytes += got;
  }
  CloseHandle(pipe);
  size_t units = bytes / sizeof(wchar_t);
  if (units < 3 || message[units - 1] != L'\0' || wcslen(message) != units - 1 ||
      (message[0] != RELEASE_RUN_FOLDER && message[0] != RELEASE_CACHE_FOLDER)) {
    return false;
  }
  copy_bounded(extraction_directory, message + 1, EXTRACTION_DIRECTORY_UNITS);
  /* What a child told of the cache folder in its environment has, as the application sees it. */
  if (message[0] == RELEASE_CACHE_FOLDER) set_env(CACHE_FOLDER_VARIABLE, extraction_directory);
  return true;
}
