/* The baseline for the child's start: an executable with the launcher's header settings
 * that does nothing but what the child does last, load the application library and call
 * run_code, with the same DLL search settings.
 *
 *   bare_start.exe LIBRARY_PATH
 *
 * Exit code: run_code's result, or 2 if the library or its entry point cannot be found. */
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#ifdef BARE_IMPORTS_SHELL32
#include <shellapi.h>
void *volatile bare_shell32_import = (void *)CommandLineToArgvW;
#endif

typedef int run_code_function(int argc, wchar_t **argv, const wchar_t *library_path);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  SetDllDirectoryW(L"");
  if (__argc != 2) return 2;
  const wchar_t *library_path = __wargv[1];
  wchar_t directory[MAX_PATH];
  wcsncpy(directory, library_path, MAX_PATH - 1);
  directory[MAX_PATH - 1] = L'\0';
  wchar_t *last_backslash = wcsrchr(directory, L'\\');
  if (last_backslash != NULL) *last_backslash = L'\0';
  AddDllDirectory(directory);
  HMODULE library = LoadLibraryExW(library_path, NULL,
                                   LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  if (library == NULL) return 2;
  run_code_function *run_code = (run_code_function *)(void *)GetProcAddress(library, "run_code");
  if (run_code == NULL) return 2;
  return run_code(__argc, __wargv, library_path);
}
