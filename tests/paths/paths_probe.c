/* Runs one paths operation in a process of its own and prints the outcome as UTF-8, so
 * that a test can look at exit statuses, inherited variables and the program's own path.
 *
 *   paths_probe expand TEMPLATE [CAPACITY]   "1 <output>" or "0 <output>" (expansion failed)
 *   paths_probe getenv NAME                  the value, or "(absent)"
 *   paths_probe setenv NAME VALUE            set_env, then what get_env reads back
 *   paths_probe program FIRST SECOND         get_program_path for "plain" / "resolved" in this
 *                                            order; prints "plain <path>" and "resolved <path>"
 *   paths_probe resolve PATH CAPACITY        resolve_final_path
 *   paths_probe shorten PATH CAPACITY        shorten_directory_part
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
#include "paths/program_path.h"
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

static void print_program_path(const wchar_t *variant) {
  bool resolved = wcscmp(variant, L"resolved") == 0;
  print_line(resolved ? "resolved" : "plain", get_program_path(resolved));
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
  } else if (wcscmp(what, L"program") == 0 && __argc == 4) {
    print_program_path(__wargv[2]);
    print_program_path(__wargv[3]);
  } else if (wcscmp(what, L"resolve") == 0 || wcscmp(what, L"shorten") == 0) {
    wcscpy(buffer, __wargv[2]);
    if (what[0] == L'r') {
      resolve_final_path(buffer, capacity);
    } else {
      shorten_directory_part(buffer, capacity);
    }
    print_line(NULL, buffer);
  } else {
    return 64;
  }
  return 0;
}
