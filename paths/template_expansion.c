#include "paths/template_expansion.h"

#include <shlobj.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <wctype.h>
#include <windows.h>

#include "diagnostics/fatal.h"
#include "format/settings_block.h"
#include "paths/environment.h"
#include "paths/path_buffer.h"
#include "paths/run_identifier.h"
#include "paths/template_tokens.h"

/* Token names have at most 15 characters; a longer name is collected only as far as
 * this buffer holds it. */
#define TOKEN_NAME_UNITS 1024
/* SHGetFolderPathW writes at most MAX_PATH units. */
#define SHELL_FOLDER_UNITS MAX_PATH
/* Room for any stored value this process makes: an identifier, six digits, or a
 * 64-bit count in decimal. */
#define STORED_VALUE_UNITS 32

/* The parent's process id: set by the parent for itself and inherited by its child. */
#define PARENT_VARIABLE "VORNIX_ONEFILE_PARENT"
#define RANDOM_VARIABLE "VORNIX_ONEFILE_RANDOM"
#define TIME_US_VARIABLE "VORNIX_ONEFILE_TIME_US"
#define TIME_VARIABLE "VORNIX_ONEFILE_START"

static wchar_t fold_ascii_letter(wchar_t c) { return c >= L'A' && c <= L'Z' ? (wchar_t)(c - L'A' + L'a') : c; }

/* Equal under case folding of A to Z only: the launcher never sets a locale, so no
 * other letter has a case here. b is ASCII. */
static bool equal_ignoring_ascii_case(const wchar_t *a, const char *b) {
  for (; *a != L'\0' && *b != '\0'; ++a, ++b) {
    if (fold_ascii_letter(*a) != fold_ascii_letter((wchar_t)*b)) return false;
  }
  return *a == (wchar_t)*b;
}

/* The process id of a parent that another process wrote into the environment: anything
 * but digits there means the variable was tampered with, and the path built from it
 * could lie anywhere. The digit test is the C runtime's, in the unchanged locale. */
static void append_process_id(wchar_t *output, size_t capacity) {
  wchar_t *parent = get_env(PARENT_VARIABLE);
  if (parent != NULL) {
    for (const wchar_t *c = parent; *c != L'\0'; ++c) {
      if (!iswdigit(*c)) fatal_abort();
    }
    append_bounded(output, parent, capacity);
    free(parent);
    return;
  }
  char digits[STORED_VALUE_UNITS];
  snprintf(digits, sizeof digits, "%ld", (long)GetCurrentProcessId());
  append_widened(output, digits, capacity);
}

/* 100-nanosecond intervals since 1601-01-01 UTC, as a signed count. */
static long long read_system_time(void) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER count;
  count.LowPart = now.dwLowDateTime;
  count.HighPart = now.dwHighDateTime;
  return (long long)count.QuadPart;
}

static void make_time_us(wchar_t value[STORED_VALUE_UNITS]) {
  char text[STORED_VALUE_UNITS];
  snprintf(text, sizeof text, "%06ld", (long)(read_system_time() / 10 % 1000000));
  value[0] = L'\0';
  append_widened(value, text, STORED_VALUE_UNITS);
}

static void make_time(wchar_t value[STORED_VALUE_UNITS]) {
  char text[STORED_VALUE_UNITS];
  snprintf(text, sizeof text, "%lld", read_system_time());
  value[0] = L'\0';
  append_widened(value, text, STORED_VALUE_UNITS);
}

static void make_random(wchar_t value[STORED_VALUE_UNITS]) { make_run_identifier(value); }

/* The variable's value when present, used as it is; otherwise a new value, stored
 * before it is appended so that every later expansion in this process and in every
 * process started afterwards gives the same text. */
static void append_stored_value(wchar_t *output, const char *variable,
                                void (*make_value)(wchar_t value[STORED_VALUE_UNITS]), size_t capacity) {
  wchar_t *stored = get_env(variable);
  if (stored != NULL) {
    append_bounded(output, stored, capacity);
    free(stored);
    return;
  }
  wchar_t value[STORED_VALUE_UNITS];
  make_value(value);
  set_env(variable, value);
  append_bounded(output, value, capacity);
}

static void append_program(wchar_t *output, size_t capacity) {
  if (__wargv == NULL || __wargv[0] == NULL) fatal_abort();
  append_bounded(output, __wargv[0], capacity);
}

/* {PROGRAM_BASE} and {PROGRAM_DIR}: "{PROGRAM}" expanded in place after the output's
 * end, then trimmed. False when the nested expansion is. */
static bool append_program_part(wchar_t *output, size_t capacity, enum template_value value) {
  size_t start = wcslen(output);
  wchar_t *added = output + start;
  if (!expand_template_path(added, L"{PROGRAM}", capacity - start)) return false;
  size_t added_length = wcslen(added);
  if (value == TEMPLATE_VALUE_PROGRAM_BASE) {
    if (added_length >= 4 && equal_ignoring_ascii_case(added + added_length - 4, ".exe")) {
      added[added_length - 4] = L'\0';
    }
  } else {
    wchar_t *last_backslash = wcsrchr(added, L'\\');
    if (last_backslash != NULL) *last_backslash = L'\0';
  }
  return true;
}

/* GetTempPathW writes straight after the output's end. A failed call, or one that
 * needs more room than is left, yields false rather than a path built from whatever
 * the buffer held. */
static bool append_temp_folder(wchar_t *output, size_t capacity) {
  size_t length = wcslen(output);
  DWORD room = (DWORD)(capacity - length);
  DWORD written = GetTempPathW(room, output + length);
  if (written == 0 || written >= room) {
    output[length] = L'\0';
    return false;
  }
  return true;
}

bool append_shell_folder(wchar_t *output, int folder, size_t room) {
  wchar_t folder_path[SHELL_FOLDER_UNITS];
  /* S_FALSE (a folder that does not exist yet) counts as failure like any other code. */
  if (SHGetFolderPathW(NULL, folder, NULL, SHGFP_TYPE_CURRENT, folder_path) != S_OK) return false;
  append_bounded(output, folder_path, wcslen(output) + room);
  return true;
}

static void remove_trailing_backslashes(wchar_t *output) {
  size_t length = wcslen(output);
  while (length > 0 && output[length - 1] == L'\\') output[--length] = L'\0';
}

/* Appends the value of one token; false when the token has no value here. */
static bool append_token_value(wchar_t *output, size_t capacity, enum template_value value) {
  size_t room = capacity - wcslen(output);
  switch (value) {
    case TEMPLATE_VALUE_TEMP:
      return append_temp_folder(output, capacity);
    case TEMPLATE_VALUE_PROGRAM:
      append_program(output, capacity);
      return true;
    case TEMPLATE_VALUE_PROGRAM_BASE:
    case TEMPLATE_VALUE_PROGRAM_DIR:
      return append_program_part(output, capacity, value);
    case TEMPLATE_VALUE_PID:
      append_process_id(output, capacity);
      return true;
    case TEMPLATE_VALUE_HOME:
      return append_shell_folder(output, CSIDL_PROFILE, room);
    case TEMPLATE_VALUE_CACHE_DIR:
      return append_shell_folder(output, CSIDL_LOCAL_APPDATA, room);
    case TEMPLATE_VALUE_COMPANY:
      append_bounded(output, build_company_name, capacity);
      return true;
    case TEMPLATE_VALUE_PRODUCT:
      append_bounded(output, build_product_name, capacity);
      return true;
    case TEMPLATE_VALUE_VERSION:
      append_bounded(output, build_version, capacity);
      return true;
    case TEMPLATE_VALUE_RANDOM:
      append_stored_value(output, RANDOM_VARIABLE, make_random, capacity);
      return true;
    case TEMPLATE_VALUE_TIME_US:
      append_stored_value(output, TIME_US_VARIABLE, make_time_us, capacity);
      return true;
    case TEMPLATE_VALUE_TIME:
      append_stored_value(output, TIME_VARIABLE, make_time, capacity);
      return true;
  }
  fatal_abort();
}

/* A name that matches no token, the empty one included, makes the template invalid. */
static bool expand_token(wchar_t *output, size_t capacity, const wchar_t *name) {
  for (size_t i = 0; i < template_token_count; ++i) {
    const struct template_token *token = &template_tokens[i];
    if (!equal_ignoring_ascii_case(name, token->name)) continue;
    if (!append_token_value(output, capacity, token->value)) return false;
    /* Folders the system reports with a trailing backslash join like the others. */
    if (token->kind == TEMPLATE_TOKEN_ROOT) remove_trailing_backslashes(output);
    return true;
  }
  return false;
}

/* Text between "{" and the next "}" names a token; everything else, a "}" outside a
 * token included, is literal. A "{" inside a token starts the name anew, and a token
 * still open at the end is dropped. A name is collected up to the buffer's 1023
 * characters: cut there, it matches no token and is refused like any unknown name. */
bool expand_template_path(wchar_t *output, const wchar_t *template_text, size_t capacity) {
  if (capacity == 0) fatal_abort();
  output[0] = L'\0';
  size_t length = 0;
  wchar_t name[TOKEN_NAME_UNITS];
  size_t name_length = 0;
  bool in_token = false;
  for (const wchar_t *c = template_text; *c != L'\0'; ++c) {
    if (*c == L'{') {
      in_token = true;
      name_length = 0;
    } else if (*c == L'}' && in_token) {
      in_token = false;
      name[name_length] = L'\0';
      if (!expand_token(output, capacity, name)) return false;
      length = wcslen(output);
    } else if (in_token) {
      if (name_length + 1 < TOKEN_NAME_UNITS) name[name_length++] = *c;
    } else {
      /* Literal text that does not fit is a template too long for its buffer, which
       * the caller reports; only token values that do not fit abort. */
      if (capacity - length < 2) return false;
      output[length++] = *c;
      output[length] = L'\0';
    }
  }
  return true;
}
