/* Runs one of the launcher's procedures in a process of its own, with a system call swapped
 * at this executable's import slot: for what Wine cannot be made to do (refuse a console
 * handler) or cannot show (where the loader searches for a library), the call the launcher
 * makes is recorded on standard output, and a refused call shows what the launcher then does.
 *
 *   launcher_probe console-handler        SetConsoleCtrlHandler fails; the launcher registers
 *                                         its handler
 *   launcher_probe launch                 CreateProcessW fails with ERROR_ACCESS_DENIED; the
 *                                         parent starts its child
 *   launcher_probe dll-search             SetDllDirectoryW recorded; the run's first step
 *   launcher_probe load DIRECTORY LIBRARY AddDllDirectory and LoadLibraryExW recorded, the load
 *                                         refused with ERROR_MOD_NOT_FOUND; the child starts
 *                                         LIBRARY from DIRECTORY
 *   launcher_probe program ARG...         CreateProcessW recorded (application name, command
 *                                         line, start-up flags, which standard handles are
 *                                         there), then refused; the parent starts the program
 *                                         that VORNIX_PROBE_PROGRAM names, in program mode
 *   launcher_probe program-no-handles ARG...  the same from a parent whose standard handles
 *                                         are none, as from a desktop (the record still
 *                                         reaches the C runtime's standard output)
 *   launcher_probe may-delete DIRECTORY   whether the clean-up's guard lets DIRECTORY be
 *                                         deleted, and whether the shell library was loaded
 *                                         afterwards (this executable does not import it)
 *   launcher_probe role                   the role that the role test gives ("parent" or
 *                                         "child"), with VORNIX_ONEFILE_PARENT as inherited
 *   launcher_probe sleep                  sleeps until ended: a process of this file that
 *                                         another may take for its parent
 *   launcher_probe await-release          the wait of a child that its parent started early:
 *                                         whether it was let go on, the folder it was told,
 *                                         VORNIX_ONEFILE_FROM_CACHE, and whether
 *                                         VORNIX_ONEFILE_RELEASE is gone */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "launcher/application_start.h"
#include "launcher/child_launch.h"
#include "launcher/launcher_state.h"
#include "launcher/program_start.h"
#include "launcher/roles.h"
#include "launcher/tree_removal.h"
#include "tests/support/import_slot.h"

/* The import-table slots through which this executable, the library included, calls them. */
extern void *__imp_SetConsoleCtrlHandler;
extern void *__imp_CreateProcessW;
extern void *__imp_SetDllDirectoryW;
extern void *__imp_AddDllDirectory;
extern void *__imp_LoadLibraryExW;

static void set_import_slot(void **slot, void *function) { write_import_slot(slot, function); }

static BOOL WINAPI refuse_console_handler(PHANDLER_ROUTINE handler, BOOL add) {
  (void)handler, (void)add;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

static BOOL WINAPI refuse_process(const wchar_t *program, wchar_t *command_line, SECURITY_ATTRIBUTES *process,
                                  SECURITY_ATTRIBUTES *thread, BOOL inherit, DWORD flags, void *environment,
                                  const wchar_t *directory, STARTUPINFOW *startup, PROCESS_INFORMATION *info) {
  (void)program, (void)command_line, (void)process, (void)thread, (void)inherit, (void)flags;
  (void)environment, (void)directory, (void)startup, (void)info;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

static BOOL WINAPI record_process(const wchar_t *program, wchar_t *command_line, SECURITY_ATTRIBUTES *process,
                                  SECURITY_ATTRIBUTES *thread, BOOL inherit, DWORD flags, void *environment,
                                  const wchar_t *directory, STARTUPINFOW *startup, PROCESS_INFORMATION *info) {
  (void)process, (void)thread, (void)flags, (void)environment, (void)info;
  printf("CreateProcessW(\"%ls\", \"%ls\", inherit %d, directory %s, start-up flags 0x%lx, handles %d%d%d)\n",
         program, command_line, inherit, directory == NULL ? "inherited" : "given", startup->dwFlags,
         startup->hStdInput != NULL, startup->hStdOutput != NULL, startup->hStdError != NULL);
  fflush(stdout);
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

static BOOL WINAPI record_dll_directory(const wchar_t *directory) {
  if (directory == NULL) {
    printf("SetDllDirectoryW(NULL)\n");
  } else {
    printf("SetDllDirectoryW(\"%ls\")\n", directory);
  }
  return TRUE;
}

static DLL_DIRECTORY_COOKIE WINAPI record_add_dll_directory(const wchar_t *directory) {
  printf("AddDllDirectory(\"%ls\")\n", directory);
  return (DLL_DIRECTORY_COOKIE)1;
}

static HMODULE WINAPI record_load_library(const wchar_t *path, HANDLE file, DWORD flags) {
  printf("LoadLibraryExW(\"%ls\", %p, 0x%lx)\n", path, (void *)file, flags);
  fflush(stdout);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return NULL;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  if (__argc < 2) return 64;
  const wchar_t *what = __wargv[1];
  if (wcscmp(what, L"console-handler") == 0) {
    set_import_slot(&__imp_SetConsoleCtrlHandler, (void *)refuse_console_handler);
    /* As the launcher's entry ends a run whose step failed: with status 2. */
    return register_console_handler() ? 0 : 2;
  }
  if (wcscmp(what, L"launch") == 0) {
    set_import_slot(&__imp_CreateProcessW, (void *)refuse_process);
    DWORD exit_code = 0;
    return launch_child(NULL, &exit_code) ? (int)exit_code : 2;
  }
  if (wcscmp(what, L"dll-search") == 0) {
    set_import_slot(&__imp_SetDllDirectoryW, (void *)record_dll_directory);
    keep_current_directory_out_of_dll_search();
    return 0;
  }
  if (wcscmp(what, L"load") == 0 && __argc == 4) {
    set_import_slot(&__imp_AddDllDirectory, (void *)record_add_dll_directory);
    set_import_slot(&__imp_LoadLibraryExW, (void *)record_load_library);
    wcscpy(extraction_directory, __wargv[2]);
    return start_application(__wargv[3], __argc, __wargv);
  }
  if (wcscmp(what, L"program") == 0 || wcscmp(what, L"program-no-handles") == 0) {
    static wchar_t program[4096];
    if (GetEnvironmentVariableW(L"VORNIX_PROBE_PROGRAM", program, 4096) == 0) return 66;
    if (wcscmp(what, L"program-no-handles") == 0) {
      SetStdHandle(STD_INPUT_HANDLE, NULL);
      SetStdHandle(STD_OUTPUT_HANDLE, NULL);
      SetStdHandle(STD_ERROR_HANDLE, NULL);
    }
    set_import_slot(&__imp_CreateProcessW, (void *)record_process);
    DWORD exit_code = 0;
    return start_program_at(program, &exit_code) ? (int)exit_code : 2;
  }
  if (wcscmp(what, L"role") == 0) {
    printf("%s\n", detect_role() == ROLE_CHILD ? "child" : "parent");
    return 0;
  }
  if (wcscmp(what, L"await-release") == 0) {
    bool released = await_release_by_parent();
    wchar_t value[4096];
    char folder[4096], from_cache[4096];
    snprintf(folder, sizeof folder, "%ls", extraction_directory);
    DWORD cache = GetEnvironmentVariableW(L"VORNIX_ONEFILE_FROM_CACHE", value, 4096);
    snprintf(from_cache, sizeof from_cache, "%ls", cache != 0 ? value : L"(absent)");
    printf("%s, folder '%s', from cache %s, variable %s\n", released ? "released" : "not released", folder,
           from_cache, GetEnvironmentVariableW(L"VORNIX_ONEFILE_RELEASE", value, 8) != 0 ? "kept" : "gone");
    return 0;
  }
  if (wcscmp(what, L"sleep") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  if (wcscmp(what, L"may-delete") == 0 && __argc == 3) {
    bool allowed = directory_may_be_deleted(__wargv[2]);
    printf("may be deleted %d, shell32 loaded %d\n", allowed, GetModuleHandleW(L"shell32.dll") != NULL);
    return 0;
  }
  return 65;
}
