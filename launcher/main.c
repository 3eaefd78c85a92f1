/* The launcher's entry point: one executable, two roles (see launcher_state.h). */
#include <windows.h>

#include "launcher/extraction_cache.h"
#include "launcher/launcher_state.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  /* Before anything else: no DLL is ever found in the current directory. */
  SetDllDirectoryW(L"");
  launcher_role = detect_role();
  if (launcher_role == ROLE_PARENT) prepare_parent_environment();
  compute_extraction_directory();
  if (launcher_role == ROLE_PARENT) register_console_handler();
  if (!reuse_extraction_cache()) {
    open_payload();
    if (launcher_role == ROLE_PARENT) create_extraction_directory();
    extract_payload(); /* in the child role this ends with the application's exit code */
    store_extraction_cache();
  }
  publish_launcher_directory();
  return (int)launch_child();
}
