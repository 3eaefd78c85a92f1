#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <psapi.h>

#include "diagnostics/fatal.h"
#include "launcher/extraction_cache.h"
#include "launcher/extraction_directory.h"
#include "launcher/cleanup.h"
#include "launcher/roles.h"
#include "format/settings_block.h"
#include "paths/environment.h"
#include "paths/path_buffer.h"
#include "paths/program_path.h"
#include "paths/template_expansion.h"

#define LAUNCHER_DIRECTORY_UNITS 4097

static wchar_t launcher_directory[LAUNCHER_DIRECTORY_UNITS];

/* Process id of a parent that may be reading our memory: query and read access. */
#define PARENT_QUERY_ACCESS (PROCESS_QUERY_INFORMATION | PROCESS_VM_READ)

/* The other process's executable path is read into a buffer as large as our own path
 * buffer, so that a child always recognises a parent of the same file, however long
 * its path: a child must never take the parent role and start another child. */
enum launcher_role detect_role(void) {
  static wchar_t other_path[PROGRAM_PATH_UNITS];
  wchar_t *value = get_env("VORNIX_ONEFILE_PARENT");
  if (value == NULL) return ROLE_PARENT;
  wchar_t *end = NULL;
  errno = 0;
  long parent_id = wcstol(value, &end, 10);
  bool parsed = errno != ERANGE && end != value && *end == L'\0';
  free(value);
  if (!parsed) return ROLE_PARENT;

  HANDLE process = OpenProcess(PARENT_QUERY_ACCESS, FALSE, (DWORD)parent_id);
  if (process == NULL) return ROLE_PARENT;
  enum launcher_role role = ROLE_PARENT;
  if (K32GetModuleFileNameExW(process, NULL, other_path, PROGRAM_PATH_UNITS) != 0) {
    /* The same path as the system gives it names the same file as resolving both would:
     * the usual case, a child started by its parent's module path, is told without the
     * resolution (a file opened and its final name asked for, the short form of each
     * folder, for both paths). Other spellings of one file are resolved. */
    if (wcscmp(other_path, get_program_path(false)) == 0) {
      role = ROLE_CHILD;
    } else {
      resolve_final_path(other_path, PROGRAM_PATH_UNITS);
      shorten_directory_part(other_path, PROGRAM_PATH_UNITS);
      if (wcscmp(other_path, get_program_path(true)) == 0) role = ROLE_CHILD;
    }
  }
  CloseHandle(process);
  return role;
}

/* Fresh stored values for this run, and our id for the child to find us by. */
void prepare_parent_environment(void) {
  unset_env("VORNIX_ONEFILE_START");
  unset_env("VORNIX_ONEFILE_TIME_US");
  unset_env("VORNIX_ONEFILE_RANDOM");
  char narrow[128];
  wchar_t wide[128] = L"";
  int length = snprintf(narrow, sizeof narrow, "%ld", (long)GetCurrentProcessId());
  if (length < 0 || length >= (int)sizeof narrow) fatal_abort();
  append_widened(wide, narrow, 128);
  set_env("VORNIX_ONEFILE_PARENT", wide);
}

void keep_current_directory_out_of_dll_search(void) { SetDllDirectoryW(L""); }

void compute_extraction_directory(void) {
  if (compute_cached_extraction_directory()) return;
  bool expanded = expand_template_path(extraction_directory, build_extraction_template, EXTRACTION_DIRECTORY_UNITS);
  make_full_path();
  if (!expanded) fatal_expand_error(build_extraction_template);
}

bool register_console_handler(void) {
  if (!SetConsoleCtrlHandler(console_control_handler, TRUE)) {
    report_error("Error, failed to register signal handler.");
    return false;
  }
  return true;
}

/* The folder of the executable as the system reports it (no backslash at its end; a
 * launcher at a drive root gives "X:"), and what the user started us as. */
void publish_launcher_directory(void) {
  copy_bounded(launcher_directory, get_program_path(false), LAUNCHER_DIRECTORY_UNITS);
  wchar_t *last_backslash = wcsrchr(launcher_directory, L'\\');
  if (last_backslash != NULL) *last_backslash = L'\0';
  set_env("VORNIX_ONEFILE_DIRECTORY", launcher_directory);
  set_env("VORNIX_ORIGINAL_ARGV0", __wargv[0]);
}
