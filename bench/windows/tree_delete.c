#include "tree_delete.h"

#include <stdbool.h>
#include <stdio.h>
#include <wchar.h>

#define PATH_UNITS 4096

DWORD delete_tree(const wchar_t *path) {
  wchar_t pattern[PATH_UNITS];
  swprintf(pattern, PATH_UNITS, L"%ls\\*", path);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  DWORD failure = ERROR_SUCCESS;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
      wchar_t child[PATH_UNITS];
      swprintf(child, PATH_UNITS, L"%ls\\%ls", path, found.cFileName);
      bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (folder && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        failure = delete_tree(child);
      } else if (!(folder ? RemoveDirectoryW(child) : DeleteFileW(child))) {
        failure = GetLastError();
      }
    } while (failure == ERROR_SUCCESS && FindNextFileW(search, &found));
    FindClose(search);
  }
  if (failure == ERROR_SUCCESS && !RemoveDirectoryW(path)) failure = GetLastError();
  return failure;
}
