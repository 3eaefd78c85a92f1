/* Ends the process through the ending its first argument names, so that a test can
 * look at the real status and streams.
 *
 *   diagnostics_probe error TEXT | system CODE | open PATH | expand TEMPLATE
 *                     | abort | abort_filter | held error|system|open release|drop
 * Before ending it writes "pending" to standard output without flushing, so a test can
 * tell whether the ending flushes. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/fatal.h"

static DWORD WINAPI report_elsewhere(void *unused) {
  (void)unused;
  report_error("Error, from another thread.");
  return 0;
}

/* Holds the reports of this thread, makes two of the kind named, lets another thread
 * report meanwhile, then releases or drops what was kept and reports once more. */
static int hold_then(const wchar_t *kind, const wchar_t *ending) {
  hold_reports();
  if (wcscmp(kind, L"error") == 0) report_error("Error, couldn't decode attached data.");
  if (wcscmp(kind, L"system") == 0) report_system_error("Error, couldn't read attached data.", 5);
  if (wcscmp(kind, L"open") == 0) report_open_error(L"C:\\x\\a b.dll");
  report_error("Error, a second report.");
  HANDLE other = CreateThread(NULL, 0, report_elsewhere, NULL, 0, NULL);
  if (other == NULL) return 66;
  WaitForSingleObject(other, INFINITE);
  CloseHandle(other);
  if (wcscmp(ending, L"release") == 0) release_held_report();
  if (wcscmp(ending, L"drop") == 0) drop_held_report();
  report_error("Error, after holding.");
  return 0;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  if (__argc < 2) return 64;
  const wchar_t *what = __wargv[1];
  const wchar_t *argument = __argc > 2 ? __wargv[2] : L"";
  static char narrow[1024];
  snprintf(narrow, sizeof narrow, "%ls", argument);
  fputs("pending\n", stdout);
  if (wcscmp(what, L"error") == 0) fatal_error(narrow);
  if (wcscmp(what, L"system") == 0) fatal_system_error("Error, load DLL.", wcstoul(argument, NULL, 0));
  if (wcscmp(what, L"open") == 0) fatal_open_error(argument);
  if (wcscmp(what, L"expand") == 0) fatal_expand_error(argument);
  if (wcscmp(what, L"abort") == 0) fatal_abort();
  if (wcscmp(what, L"abort_filter") == 0) fatal_abort_through_exception_filter();
  if (wcscmp(what, L"held") == 0 && __argc > 3) return hold_then(argument, __wargv[3]);
  return 65;
}
