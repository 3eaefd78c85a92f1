/* Sleeps for argv[1] milliseconds, then exits with code 7: a child for the console tests. */
#include <stdlib.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  Sleep(__argc > 1 ? (DWORD)_wtoi(__wargv[1]) : 0);
  return 7;
}
