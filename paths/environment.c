#include "paths/environment.h"

#include <stdlib.h>
#include <windows.h>

#include "paths/path_buffer.h"

/* 39 characters and the terminator; the launcher's longest name has 24. */
#define WIDE_NAME_UNITS 40
/* The longest value Windows allows (32,767 characters) and its terminator. */
#define VALUE_UNITS 32768

static void widen_name(const char *name, wchar_t wide[WIDE_NAME_UNITS]) {
  wide[0] = L'\0';
  append_widened(wide, name, WIDE_NAME_UNITS);
}

wchar_t *get_env(const char *name) {
  /* Static rather than on the stack: 64 KiB, and only the main thread reads variables. */
  static wchar_t value[VALUE_UNITS];
  wchar_t wide_name[WIDE_NAME_UNITS];
  widen_name(name, wide_name);
  /* 0 stands for both a missing variable and an empty value; a result above the buffer
   * is the size a longer value would need. */
  DWORD length = GetEnvironmentVariableW(wide_name, value, VALUE_UNITS);
  if (length == 0 || length > VALUE_UNITS) return NULL;
  return _wcsdup(value);
}

/* Failures of SetEnvironmentVariableW leave the environment as it was; nothing the
 * launcher does next depends on noticing them. */
void set_env(const char *name, const wchar_t *value) {
  wchar_t wide_name[WIDE_NAME_UNITS];
  widen_name(name, wide_name);
  SetEnvironmentVariableW(wide_name, value);
}

void unset_env(const char *name) {
  wchar_t wide_name[WIDE_NAME_UNITS];
  widen_name(name, wide_name);
  SetEnvironmentVariableW(wide_name, NULL);
}
