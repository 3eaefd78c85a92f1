/* Runs one paths operation in a process of its own and prints the outcome as UTF-8, so
 * that a test can look at exit statuses and inherited variables.
 *
 *   paths_probe expand TEMPLATE [CAPACITY]   "1 <output>" or "0 <output>" (expansion failed)
 *   paths_probe getenv NAME                  the value, or "(absent)"
 *   paths_probe setenv NAME VALUE            set_env, then what get_env reads back
 * Narrow names are taken unit by unit from the wide argument (ASCII only). A usage error
 * exits with 64. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "paths/environment.h"
#include "paths/template_expansion.h"

#define PROBE_PATH_UNITS 32768

static void print_line(const char *label, const wchar_t *text) {
  static char utf8[4 * PROBE_PATH_UNITS];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  if (length == 0) exit(65);
  if (label != NULL) printf("%s ", label);
  printf("%s\n", utf8);
}

static const char *narrow_name(const wchar_t *wide) {
  static char name[1024];
  size_t i = 0;
  for (; wide[i] != L'\0' && i + 1 < sizeof name; ++i) name[i] = (char)wide[i];
  name[i] = '\0';
  return name;
}

static void print_env(const char *name) {
  wchar_t *value = get_env(name);
  print_line(NULL, value != NULL ? value : L"(absent)");
  free(value);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  static wchar_t buffer[PROBE_PATH_UNITS];
  _setmode(_fileno(stdout), _O_BINARY);
  if (__argc < 3) return 64;
  const wchar_t *what = __wargv[1];
  size_t capacity = __argc > 3 ? wcstoul(__wargv[3], NULL, 10) : 4096;
  if (capacity > PROBE_PATH_UNITS) return 64;

  if (wcscmp(what, L"expand") == 0) {
    bool expanded = expand_template_path(buffer, __wargv[2], capacity);
    print_line(expanded ? "1" : "0", buffer);
  } else if (wcscmp(what, L"getenv") == 0) {
    print_env(narrow_name(__wargv[2]));
  } else if (wcscmp(what, L"setenv") == 0 && __argc == 4) {
    const char *name = narrow_name(__wargv[2]);
    set_env(name, __wargv[3]);
    print_env(name);
  } else {
    return 64;
  }
  return 0;
}
