/*
 * Copying empties the destination and then appends, and widening and prefixing build on the same
 * append, so its length check covers them too. The source must lie outside the destination, which
 * is cleared before the source is read.
 */
#include "paths/path_buffer.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "diagnostics/fatal.h"

void copy_bounded(wchar_t *destination, const wchar_t *source, size_t capacity) {
  if (capacity == 0) fatal_abort();
  destination[0] = L'\0';
  append_bounded(destination, source, capacity);
}

void append_bounded(wchar_t *destination, const wchar_t *source, size_t capacity) {
  size_t length = wcslen(destination);
  size_t added = wcslen(source);
  /* A buffer already past its capacity cannot come from these procedures. */
  if (length >= capacity) fatal_abort();
  if (added == 0) return;
  /* The check above keeps this subtraction from wrapping. With capacity 8 and length 5, two units
     fit beside the terminator and three abort. */
  if (added >= capacity - length) fatal_abort();
  memcpy(destination + length, source, (added + 1) * sizeof *source);
}

void append_widened(wchar_t *destination, const char *source, size_t capacity) {
  for (; *source != '\0'; ++source) {
    const char one[2] = {*source, '\0'};
    wchar_t widened[2] = {L'\0', L'\0'};
    if (mbstowcs(widened, one, 2) != 1) fatal_abort();
    append_bounded(destination, widened, capacity);
  }
}

void copy_long_form(wchar_t *destination, const wchar_t *path, size_t capacity) {
  /* Each test stops at a terminator, so short paths are not read past their end. */
  bool drive_path = path[0] != L'\0' && path[1] == L':' && path[2] == L'\\';
  bool network_path = path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
  if (drive_path) {
    copy_bounded(destination, L"\\\\?\\", capacity);
    append_bounded(destination, path, capacity);
  } else if (network_path) {
    copy_bounded(destination, L"\\\\?\\UNC", capacity);
    /* Skipping one backslash leaves the other as the separator after "UNC". */
    append_bounded(destination, path + 1, capacity);
  } else {
    copy_bounded(destination, path, capacity);
  }
}
