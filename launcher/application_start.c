#include "diagnostics/fatal.h"
#include "launcher/application_interface.h"
#include "launcher/application_start.h"
#include "launcher/launcher_state.h"

/* The library's dependencies come from its own folder, the user directories (the
 * extraction directory among them) and System32; never the current directory or PATH. */
#define APPLICATION_LOAD_FLAGS \
  (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR)

int start_application(const wchar_t *library_path, int argc, wchar_t **argv) {
  /* A failure here shows when the library or a dependency cannot be found. */
  AddDllDirectory(extraction_directory);
  HMODULE library = LoadLibraryExW(library_path, NULL, APPLICATION_LOAD_FLAGS);
  if (library == NULL) fatal_system_error("Error, load DLL.", GetLastError());
  run_code_function *run_code = (run_code_function *)(void *)GetProcAddress(library, "run_code");
  if (run_code == NULL) fatal_error("Error, DLL entry point not found.");
  return run_code(argc, argv, library_path);
}
