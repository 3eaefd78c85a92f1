#include "diagnostics/fatal.h"
#include "launcher/extraction_directory.h"
#include "launcher/launcher_state.h"
#include "launcher/stale_runs.h"
#include "paths/directory_creation.h"
#include "paths/path_buffer.h"

void make_full_path(void) {
  wchar_t full[EXTRACTION_DIRECTORY_UNITS];
  DWORD length = GetFullPathNameW(extraction_directory, EXTRACTION_DIRECTORY_UNITS, full, NULL);
  if (length == 0 || length > EXTRACTION_DIRECTORY_UNITS - 1) fatal_abort();
  copy_bounded(extraction_directory, full, EXTRACTION_DIRECTORY_UNITS);
}

/* The folders above are made as for any entry (a missing %TEMP% is created); the
 * directory itself must be new. In a shared %TEMP% another user could have made it first,
 * with access of their choosing, to read or replace what the child loads. */
bool create_extraction_directory(void) {
  create_parent_directories(extraction_directory);
  DWORD code = create_private_directory(extraction_directory);
  if (code == ERROR_ALREADY_EXISTS) {
    report_path_error("Error, extraction directory '%ls' exists already.\n", extraction_directory);
    return false;
  }
  if (code != ERROR_SUCCESS) {
    report_system_error("Error, couldn't create extraction directory.", code);
    return false;
  }
  InterlockedExchange(&cleanup_armed, 1);
  write_run_marker(extraction_directory);
  return true;
}
