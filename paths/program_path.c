#include "paths/program_path.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "diagnostics/fatal.h"
#include "paths/path_buffer.h"

/* Empty until first asked for; kept until the process ends. */
static wchar_t program_path_resolved[PROGRAM_PATH_UNITS];
static wchar_t program_path_plain[PROGRAM_PATH_UNITS];

/* Opens no data: the handle only names the file for the final-path query. */
#define QUERY_ONLY_ACCESS 0
/* FILE_NAME_NORMALIZED | VOLUME_NAME_DOS */
#define FINAL_PATH_DOS_FORM 0

typedef DWORD(WINAPI *final_path_query)(HANDLE file, LPWSTR path, DWORD capacity, DWORD flags);

const wchar_t *get_program_path(bool resolved) {
  wchar_t *path = resolved ? program_path_resolved : program_path_plain;
  if (path[0] != L'\0') return path;
  /* Not examined: a module path longer than the buffer comes back cut, and terminated
   * on every system the launcher supports. */
  GetModuleFileNameW(NULL, path, PROGRAM_PATH_UNITS);
  if (resolved) {
    resolve_final_path(path, PROGRAM_PATH_UNITS);
    shorten_directory_part(path, PROGRAM_PATH_UNITS);
  }
  return path;
}

void remove_long_path_prefix(wchar_t *path) {
  if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != L'\0' && path[5] == L':') {
    memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof *path);
  }
  if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    memmove(path + 2, path + 8, (wcslen(path + 8) + 1) * sizeof *path);
  }
}

/* GetFinalPathNameByHandleW is looked up when needed: systems before Vista lack it, and
 * there the path keeps the form it was given. */
void resolve_final_path(wchar_t *path, size_t capacity) {
  HANDLE file = CreateFileW(path, QUERY_ONLY_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  final_path_query query =
      (final_path_query)(void (*)(void))GetProcAddress(GetModuleHandleA("Kernel32.dll"), "GetFinalPathNameByHandleW");
  DWORD length = 0;
  if (query != NULL) length = query(file, path, (DWORD)capacity, FINAL_PATH_DOS_FORM);
  CloseHandle(file);
  /* A result at or above the capacity is the size a longer final path would need. */
  if (length >= capacity) fatal_abort();
  remove_long_path_prefix(path);
}

/* The directory part's short form makes two spellings of one directory equal. A
 * directory without a short form, or whose short form the system stops delivering
 * between the two calls, stays in its long form. */
void shorten_directory_part(wchar_t *path, size_t capacity) {
  wchar_t *file_name = NULL;
  wchar_t *last_backslash = path[0] != L'\0' ? wcsrchr(path, L'\\') : NULL;
  if (last_backslash != NULL) {
    *last_backslash = L'\0';
    /* Losing the file name would leave a directory where a file was named. */
    file_name = _wcsdup(last_backslash + 1);
    if (file_name == NULL) fatal_abort();
  }
  DWORD needed = GetShortPathNameW(path, NULL, 0);
  if (needed != 0) {
    wchar_t *short_form = malloc(((size_t)needed + 1) * sizeof *short_form);
    if (short_form == NULL) fatal_abort();
    DWORD length = GetShortPathNameW(path, short_form, needed);
    if (length > needed) fatal_abort();
    if (length != 0 && length < needed) copy_bounded(path, short_form, capacity);
    free(short_form);
  }
  if (file_name != NULL) {
    append_bounded(path, L"\\", capacity);
    append_bounded(path, file_name, capacity);
    free(file_name);
  }
}
