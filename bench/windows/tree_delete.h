/* Deleting a folder with everything in it by a plain walk (FindFirstFileW, DeleteFileW,
 * RemoveDirectoryW): the floor's own deletion, and how the driver clears the cached
 * launchers' folder. Callers pass only folders that their own run created. */
#ifndef VORNIX_BENCH_TREE_DELETE_H
#define VORNIX_BENCH_TREE_DELETE_H

#include <windows.h>

/* ERROR_SUCCESS, or the error code of the first file or folder that could not be removed
 * (the walk stops there). Folders that are reparse points are removed, not entered. Every
 * call takes the "\\?\" form of its path (added to PATH unless it has it), and the walk
 * keeps its folders on a stack of its own: a chain of folders is limited only by that form's
 * 32,767 units. */
DWORD delete_tree(const wchar_t *path);

#endif
