#include "launcher/command_line.h"

#include <stdbool.h>

/* The longest command line a process can have, terminator included: the system keeps it
 * as a counted string of at most 65,534 bytes. */
#define PROCESS_COMMAND_LINE_UNITS 32768

static wchar_t process_argument_text[PROCESS_COMMAND_LINE_UNITS];
static wchar_t *process_arguments[PROCESS_COMMAND_LINE_UNITS / 2 + 2];

struct split_output {
  wchar_t *text;
  size_t text_units;
  size_t used;
  wchar_t **arguments;
  size_t argument_room;
  size_t count;
  bool overflow;
};

static bool is_blank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

static void put_unit(struct split_output *out, wchar_t unit) {
  if (out->used >= out->text_units) {
    out->overflow = true;
    return;
  }
  out->text[out->used++] = unit;
}

static void start_argument(struct split_output *out) {
  if (out->count >= out->argument_room || out->used >= out->text_units) {
    out->overflow = true;
    return;
  }
  out->arguments[out->count++] = out->text + out->used;
}

/* Argument 0 knows no escapes: a program's path holds no double quote. Returns where the
 * line goes on after it. */
static const wchar_t *split_program(const wchar_t *p, struct split_output *out) {
  start_argument(out);
  if (*p == L'"') {
    for (++p; *p != L'\0' && *p != L'"'; ++p) put_unit(out, *p);
    if (*p == L'"') ++p;
  } else {
    for (; *p != L'\0' && !is_blank(*p); ++p) put_unit(out, *p);
  }
  put_unit(out, L'\0');
  return p;
}

static void split_arguments(const wchar_t *p, struct split_output *out) {
  while (is_blank(*p)) ++p;
  if (*p == L'\0') return;
  start_argument(out);
  /* Quotes counted since the quoted part opened (0 outside one), and the backslashes
   * just written. */
  unsigned quotes = 0;
  size_t backslashes = 0;
  while (*p != L'\0' && !out->overflow) {
    if (is_blank(*p) && quotes == 0) {
      put_unit(out, L'\0');
      backslashes = 0;
      while (is_blank(*p)) ++p;
      if (*p != L'\0') start_argument(out);
    } else if (*p == L'\\') {
      put_unit(out, *p++);
      ++backslashes;
    } else if (*p == L'"') {
      /* Half the backslashes go; an odd one out makes this quote a literal one. */
      out->used -= backslashes / 2;
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        out->used -= 1;
        put_unit(out, L'"');
      }
      backslashes = 0;
      for (++p; *p == L'"'; ++p) {
        if (++quotes == 3) {
          put_unit(out, L'"');
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    } else {
      put_unit(out, *p++);
      backslashes = 0;
    }
  }
  put_unit(out, L'\0');
}

int split_command_line(const wchar_t *line, wchar_t *text, size_t text_units, wchar_t **arguments,
                       size_t argument_room) {
  struct split_output out = {text, text_units, 0, arguments, argument_room, 0, false};
  split_arguments(split_program(line, &out), &out);
  return out.overflow ? -1 : (int)out.count;
}

wchar_t **split_process_command_line(const wchar_t *line, int *count) {
  *count = split_command_line(line, process_argument_text, PROCESS_COMMAND_LINE_UNITS, process_arguments,
                              sizeof process_arguments / sizeof *process_arguments);
  if (*count < 0) return NULL;
  process_arguments[*count] = NULL;  /* as the C runtime's argv ends */
  return process_arguments;
}
