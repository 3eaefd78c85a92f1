#include "launcher/cache_record.h"

#include <stdlib.h>

#include "format/cache_record.h"
#include "launcher/entry_names.h"

static const wchar_t *find_unit(const wchar_t *text, wchar_t unit) {
  for (; *text != L'\0'; ++text) {
    if (*text == unit) return text;
  }
  return NULL;
}

static size_t units_length(const wchar_t *text) {
  size_t length = 0;
  while (text[length] != L'\0') ++length;
  return length;
}

/* Order of the code units' values, as the system's wcscmp gives it. */
static int compare_units(const wchar_t *a, const wchar_t *b) {
  for (; *a != L'\0' && *a == *b; ++a, ++b) {
  }
  return (*a > *b) - (*a < *b);
}

/* What follows prefix at the start of text, or NULL when text does not start with it. */
static const wchar_t *after_prefix(const wchar_t *text, const wchar_t *prefix) {
  for (; *prefix != L'\0'; ++text, ++prefix) {
    if (*text != *prefix) return NULL;
  }
  return text;
}

/* The next line, cut off at its newline; NULL at the end or when the line is not ended. */
static wchar_t *next_line(wchar_t **cursor) {
  wchar_t *line = *cursor;
  wchar_t *end = (wchar_t *)find_unit(line, L'\n');
  if (end == NULL) return NULL;
  *end = L'\0';
  *cursor = end + 1;
  return line;
}

/* Digits only, at least one, no overflow; what follows them is returned through rest. */
static bool parse_number(const wchar_t *text, uint64_t *value, const wchar_t **rest) {
  uint64_t number = 0;
  const wchar_t *p = text;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    uint64_t digit = (uint64_t)(*p - L'0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  *rest = p;
  return p != text;
}

/* A line "<label><value>" whose value is exactly the text given. */
static bool parse_text_field(wchar_t **cursor, const wchar_t *label, const wchar_t *expected) {
  wchar_t *line = next_line(cursor);
  const wchar_t *value = line != NULL ? after_prefix(line, label) : NULL;
  return value != NULL && compare_units(value, expected) == 0;
}

static bool parse_number_field(wchar_t **cursor, const wchar_t *label, uint64_t *number) {
  wchar_t *line = next_line(cursor);
  const wchar_t *value = line != NULL ? after_prefix(line, label) : NULL;
  const wchar_t *rest;
  return value != NULL && parse_number(value, number, &rest) && *rest == L'\0';
}

static int compare_names(const void *a, const void *b) {
  return compare_units(((const struct recorded_file *)a)->name, ((const struct recorded_file *)b)->name);
}

static int compare_recorded(const void *a, const void *b) {
  int by_name = compare_names(a, b);
  if (by_name != 0) return by_name;
  uint64_t line_a = ((const struct recorded_file *)a)->line, line_b = ((const struct recorded_file *)b)->line;
  return (line_a > line_b) - (line_a < line_b);
}

/* Sorted by name, with only the last line of each name kept. */
static void sort_recorded(struct cache_record *record) {
  qsort(record->files, (size_t)record->count, sizeof *record->files, compare_recorded);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < record->count; ++i) {
    if (kept > 0 && compare_names(&record->files[kept - 1], &record->files[i]) == 0) --kept;
    record->files[kept++] = record->files[i];
  }
  record->count = kept;
}

bool parse_cache_record(wchar_t *text, const wchar_t *payload_hash, const wchar_t *token, struct cache_record *record) {
  record->files = NULL;
  record->count = 0;
  wchar_t *cursor = text;
  uint64_t count, total;
  if (!parse_text_field(&cursor, L"", L"" CACHE_RECORD_FORMAT_LINE) || !parse_text_field(&cursor, L"hash ", payload_hash) ||
      !parse_text_field(&cursor, L"origin ", token) || !parse_number_field(&cursor, L"entries ", &count) ||
      !parse_number_field(&cursor, L"bytes ", &total)) {
    return false;
  }
  if (count > units_length(cursor) / 3) return false; /* each line has at least a digit, a tab and a newline */
  record->files = calloc(count ? (size_t)count : 1, sizeof *record->files);
  if (record->files == NULL) return false;
  uint64_t sum = 0;
  for (; record->count < count; ++record->count) {
    wchar_t *line = next_line(&cursor);
    const wchar_t *rest;
    struct recorded_file *file = &record->files[record->count];
    if (line == NULL || !parse_number(line, &file->size, &rest) || *rest != L'\t' || !entry_name_is_safe(rest + 1)) {
      return false;
    }
    file->name = rest + 1;
    file->line = record->count;
    if (sum > UINT64_MAX - file->size) return false;
    sum += file->size;
  }
  if (*cursor != L'\0' || sum != total) return false;
  sort_recorded(record);
  return true;
}
