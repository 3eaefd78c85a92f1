/* Deleting a directory tree that the launcher made, and nothing else.
 *
 * The walk deletes every entry below the directory through a handle of the entry itself:
 * a link (junction, symbolic link, mount point) is removed as a link and what it names is
 * never opened, and an entry that the system resolves anywhere but where the walk found it
 * (Wine shows a Unix symbolic link to a file as a plain file, and deleting that deletes its
 * target) is left alone. Read-only entries are made writable first. Paths of any length
 * are reached through their "\\?\" form. */
#ifndef VORNIX_LAUNCHER_TREE_REMOVAL_H
#define VORNIX_LAUNCHER_TREE_REMOVAL_H

#include <stdbool.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

enum tree_removal_result {
  TREE_GONE,     /* no directory is left at the path (nothing, or something else, is there) */
  TREE_REMAINS,  /* the directory is still there: an entry is in use, refused or a link */
  TREE_REFUSED,  /* the path is not one the launcher may delete; nothing was touched */
};

/* Whether a path can be a directory that a run made for itself: a full path (drive or
 * network share) of plain components, below a drive root or share, and neither the
 * user's home or temporary folder nor a folder above them. */
bool directory_may_be_deleted(const wchar_t *directory);

/* One attempt at deleting the directory and everything below it; deletes nothing unless
 * directory_may_be_deleted holds. Walks of several threads take turns. */
enum tree_removal_result delete_directory_tree(const wchar_t *directory);

#ifdef __cplusplus
}
#endif

#endif
