/* The launcher's entry point: one executable, two roles (see launcher_state.h). */
#include <windows.h>

#include "diagnostics/failure_dialog.h"
#include "diagnostics/fatal.h"
#include "launcher/application_start.h"
#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/extraction.h"
#include "launcher/extraction_cache.h"
#include "launcher/extraction_directory.h"
#include "launcher/launcher_state.h"
#include "launcher/roles.h"
#include "launcher/session_end.h"
#include "paths/build_settings.h"

/* The application, from the folder that holds it, on the arguments given. */
static int run_application(int argc, wchar_t **argv) {
  const wchar_t *library = open_payload() ? find_application_library() : NULL;
  if (library != NULL) return start_application(library, argc, argv);
  show_unseen_failure();
  return FAILURE_EXIT_CODE;
}

/* A parent that finds the cache sound runs the application itself, exactly as its child
 * would: the same folder, arguments and variables. It unpacks, starts and removes nothing,
 * so it has no console handler or session window either: events get the handling they
 * would get in a child. */
static int run_application_from_cache(void) {
  int count = 0;
  wchar_t **arguments = child_arguments(&count);
  publish_launcher_directory();
  return run_application(count, arguments);
}

/* The parent's steps; false once one has failed and printed why. */
static bool run_parent(DWORD *exit_code) {
  if (!register_console_handler()) return false;
  start_session_window();
  if (!open_payload() || !create_extraction_directory() || !extract_payload() || !store_extraction_cache()) {
    return false;
  }
  publish_launcher_directory();
  /* Interrupted once the extraction was done: the folder is gone or going; start nothing. */
  if (InterlockedCompareExchange(&run_interrupted, 0, 0) != 0) return false;
  return launch_child(exit_code);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  /* Before anything else: no DLL is ever found in the current directory. */
  keep_current_directory_out_of_dll_search();
  if (build_options & BUILD_OPTION_ERROR_DIALOG) show_failures_in_dialog(build_product_name);
  launcher_role = detect_role();
  if (launcher_role == ROLE_PARENT) prepare_parent_environment();
  compute_extraction_directory();
  /* The child runs the application that its parent extracted, and nothing else. */
  if (launcher_role == ROLE_CHILD) return run_application(__argc, __wargv);
  if (reuse_extraction_cache()) return run_application_from_cache();
  /* Every road out of the parent that unpacks passes here: its folder goes, however the
   * run ended. A child's failure is the child's to show: the parent shows only its own,
   * once the folder is gone, so no box keeps it waiting. */
  DWORD exit_code = FAILURE_EXIT_CODE;
  bool ran = run_parent(&exit_code);
  cleanup_run();
  if (ran) return (int)exit_code;
  show_unseen_failure();
  return FAILURE_EXIT_CODE;
}
