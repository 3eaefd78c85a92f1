/* The launcher's entry point: one executable, two roles (see launcher_state.h). */
#include <windows.h>

#include "launcher/application_start.h"
#include "launcher/child_launch.h"
#include "launcher/extraction.h"
#include "launcher/extraction_cache.h"
#include "launcher/extraction_directory.h"
#include "launcher/launcher_state.h"
#include "launcher/roles.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  /* Before anything else: no DLL is ever found in the current directory. */
  keep_current_directory_out_of_dll_search();
  launcher_role = detect_role();
  if (launcher_role == ROLE_PARENT) prepare_parent_environment();
  compute_extraction_directory();
  /* The child runs the application that its parent extracted, and nothing else. */
  if (launcher_role == ROLE_CHILD) {
    open_payload();
    return start_application(find_application_library());
  }
  register_console_handler();
  if (!reuse_extraction_cache()) {
    open_payload();
    create_extraction_directory();
    extract_payload();
    store_extraction_cache();
  }
  publish_launcher_directory();
  return (int)launch_child();
}
