#include "tree_delete.h"

#include <stdbool.h>
#include <wchar.h>

/* The longest path that the "\\?\" form reaches. */
#define TREE_PATH_UNITS 32768
/* Every level adds at least a separator and one unit of name. */
#define TREE_MAX_DEPTH (TREE_PATH_UNITS / 2)

/* A folder being listed: its search, and where its path ends in the walk's path. */
struct folder_frame {
  HANDLE search;
  size_t length;
};

static wchar_t walk_path[TREE_PATH_UNITS];
static struct folder_frame frames[TREE_MAX_DEPTH];

/* Starts listing the folder whose path ends at `length`; the path is left as it was. */
static HANDLE list_folder(size_t length, WIN32_FIND_DATAW *found) {
  if (length + 2 >= TREE_PATH_UNITS) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  wcscpy(walk_path + length, L"\\*");
  HANDLE search = FindFirstFileW(walk_path, found);
  walk_path[length] = L'\0';
  return search;
}

/* The walk of the recursive form (each folder entered where its listing meets it, removed
 * once its listing ends), with the folders being listed on an explicit stack, so that a
 * chain of any depth costs no call stack. */
DWORD delete_tree(const wchar_t *path) {
  const wchar_t *long_form = wcsncmp(path, L"\\\\?\\", 4) == 0 ? L"" : L"\\\\?\\";
  size_t length = wcslen(long_form) + wcslen(path);
  if (length + 2 >= TREE_PATH_UNITS) return ERROR_FILENAME_EXCED_RANGE;
  wcscpy(walk_path, long_form);
  wcscat(walk_path, path);

  WIN32_FIND_DATAW found;
  DWORD failure = ERROR_SUCCESS;
  frames[0].length = length;
  frames[0].search = list_folder(length, &found);
  bool have_entry = frames[0].search != INVALID_HANDLE_VALUE;
  int depth = 1;
  while (depth > 0) {
    struct folder_frame *top = &frames[depth - 1];
    if (failure == ERROR_SUCCESS && have_entry) {
      if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) {
        size_t child_length = top->length + 1 + wcslen(found.cFileName);
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (child_length + 2 >= TREE_PATH_UNITS) {
          failure = ERROR_FILENAME_EXCED_RANGE;
        } else {
          walk_path[top->length] = L'\\';
          wcscpy(walk_path + top->length + 1, found.cFileName);
          if (folder && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (depth == TREE_MAX_DEPTH) {
              failure = ERROR_FILENAME_EXCED_RANGE;
            } else {
              frames[depth].length = child_length;
              frames[depth].search = list_folder(child_length, &found);
              have_entry = frames[depth].search != INVALID_HANDLE_VALUE;
              ++depth;
              continue;
            }
          } else if (!(folder ? RemoveDirectoryW(walk_path) : DeleteFileW(walk_path))) {
            failure = GetLastError();
          }
          walk_path[top->length] = L'\0';
        }
      }
      have_entry = failure == ERROR_SUCCESS && FindNextFileW(top->search, &found);
      continue;
    }
    /* The folder's listing has ended (or the walk has failed): remove it, go up. */
    if (top->search != INVALID_HANDLE_VALUE) FindClose(top->search);
    walk_path[top->length] = L'\0';
    if (failure == ERROR_SUCCESS && !RemoveDirectoryW(walk_path)) failure = GetLastError();
    --depth;
    if (depth > 0) {
      walk_path[frames[depth - 1].length] = L'\0';
      have_entry = failure == ERROR_SUCCESS && FindNextFileW(frames[depth - 1].search, &found);
    }
  }
  return failure;
}
