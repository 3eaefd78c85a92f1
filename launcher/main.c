/* The launcher's entry point: one executable, two roles (see launcher_state.h). */
#include <windows.h>

#include "diagnostics/fatal.h"
#include "launcher/application_start.h"
#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/extraction.h"
#include "launcher/extraction_cache.h"
#include "launcher/extraction_directory.h"
#include "launcher/launcher_state.h"
#include "launcher/program_start.h"
#include "launcher/roles.h"
#include "launcher/session_end.h"

/* The parent's steps; false once one has failed and printed why. */
static bool run_parent(DWORD *exit_code) {
  if (!register_console_handler()) return false;
  start_session_window();
  if (!reuse_extraction_cache()) {
    if (!open_payload() || !create_extraction_directory() || !extract_payload() || !store_extraction_cache()) {
      return false;
    }
  }
  publish_launcher_directory();
  /* Interrupted once the extraction was done: the folder is gone or going; start nothing. */
  if (InterlockedCompareExchange(&run_interrupted, 0, 0) != 0) return false;
  const wchar_t *application = application_entry_name();
  if (application == NULL) return false;
  if (names_program(application)) return start_program(application_directory(), application, exit_code);
  return launch_child(NULL, exit_code);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  /* Before anything else: no DLL is ever found in the current directory. */
  keep_current_directory_out_of_dll_search();
  launcher_role = detect_role();
  if (launcher_role == ROLE_PARENT) prepare_parent_environment();
  compute_extraction_directory();
  /* The child runs the application that its parent extracted, and nothing else. */
  if (launcher_role == ROLE_CHILD) {
    const wchar_t *library = open_payload() ? find_application_library() : NULL;
    if (library == NULL) return FAILURE_EXIT_CODE;
    /* A launcher that a packed program started again while its parent runs: the program
     * from the same folder, as a library would be run again from there. */
    if (names_program(library)) {
      DWORD exit_code = FAILURE_EXIT_CODE;
      return start_program_at(library, &exit_code) ? (int)exit_code : FAILURE_EXIT_CODE;
    }
    return start_application(library);
  }
  /* Every road out of the parent passes here: its folder goes, however the run ended. */
  DWORD exit_code = FAILURE_EXIT_CODE;
  bool ran = run_parent(&exit_code);
  cleanup_run();
  return ran ? (int)exit_code : FAILURE_EXIT_CODE;
}
