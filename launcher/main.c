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
#include "launcher/program_start.h"
#include "launcher/roles.h"
#include "launcher/session_end.h"
#include "format/settings_block.h"
#include "paths/program_path.h"
#include "payload/payload_reader.h"

/* The child runs what its parent extracted, and nothing else. A launcher that a packed
 * program started again while its parent runs starts the program from the same folder, as
 * a library would be run again from there. */
static int run_child(void) {
  const wchar_t *library = open_payload() ? find_application_library() : NULL;
  if (library != NULL && !names_program(library)) return start_application(library, __argc, __wargv);
  DWORD exit_code = FAILURE_EXIT_CODE;
  if (library != NULL && start_program_at(library, &exit_code)) return (int)exit_code;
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
  /* The first name is known already: the payload is not opened again. */
  const wchar_t *library = find_application_library();
  if (library != NULL) return start_application(library, count, arguments);
  show_unseen_failure();
  return FAILURE_EXIT_CODE;
}

/* A child that runs the application library starts while the extraction still runs:
 * under Wine a process's start costs 30 ms and more, creation and all, which the writing
 * of the entries after the first then hides. A program is its own child, and starts once
 * everything is written. */
static void start_child_with_the_extraction(const wchar_t *first_entry) {
  if (!names_program(first_entry)) start_child_early();
}

/* The parent's steps, unpacking unless it runs from a sound cache; false once one has
 * failed and printed why. */
static bool run_parent(bool cached, DWORD *exit_code) {
  if (!register_console_handler()) return false;
  /* The system answers for the executable's path under the loader's lock, which the
   * session window's thread holds for tens of milliseconds while it loads the window
   * libraries: asked for now, before that thread starts, the paths are at hand when the
   * child is started (a small application's child started about 20 ms later under Wine
   * when they were asked for after the extraction). */
  launcher_module_path();
  get_program_path(false);
  /* An extraction starts the window itself, once its writer runs. */
  if (cached) start_session_window();
  if (!cached && (!open_payload() || !create_extraction_directory() ||
                  !extract_payload(start_child_with_the_extraction) || !store_extraction_cache())) {
    return false;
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
  if (build_options & BUILD_OPTION_ERROR_DIALOG) show_failures_in_dialog(build_product_name);
  launcher_role = detect_role();
  if (launcher_role == ROLE_PARENT) prepare_parent_environment();
  /* A child started while its parent extracts learns its folder from the parent once every
   * entry is there; a parent that ended first has shown its own failure. */
  if (launcher_role == ROLE_CHILD && started_by_a_parent_that_extracts()) {
    return await_release_by_parent() ? run_child() : FAILURE_EXIT_CODE;
  }
  compute_extraction_directory();
  if (launcher_role == ROLE_CHILD) return run_child();
  bool cached = reuse_extraction_cache();
  if (cached) {
    const wchar_t *application = application_entry_name();
    if (application == NULL) {
      show_unseen_failure();
      return FAILURE_EXIT_CODE;
    }
    /* A library found in the cache runs in this process; a program is always a child. */
    if (!names_program(application)) return run_application_from_cache();
  }
  /* Every road out of the parent that starts a child passes here: its folder goes, however
   * the run ended. A child's failure is the child's to show: the parent shows only its own,
   * once the folder is gone, so no box keeps it waiting. */
  DWORD exit_code = FAILURE_EXIT_CODE;
  bool ran = run_parent(cached, &exit_code);
  cleanup_run();
  await_session_end_answer();
  if (ran) return (int)exit_code;
  show_unseen_failure();
  return FAILURE_EXIT_CODE;
}
