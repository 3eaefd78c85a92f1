/* Ends the process through the ending its first argument names, so that a test can
 * look at the real status and streams.
 *
 *   diagnostics_probe error TEXT | system CODE | open PATH | expand TEMPLATE
 *                     | abort | abort_filter
 * Before ending it writes "pending" to standard output without flushing, so a test can
 * tell whether the ending flushes. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/fatal.h"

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
  return 65;
}
