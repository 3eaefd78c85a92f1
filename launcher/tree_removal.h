/* Deleting a directory tree that the launcher made, and nothing else.
 *
 * The walk opens the directory once, without following a link, and below it opens every
 * entry relative to its folder's open handle, as the entry itself (a junction, symbolic
 * link or mount point is opened, and removed, as a link; what it names is never opened).
 * It lists a folder through its own handle and deletes every entry through the entry's
 * handle: with POSIX semantics, read-only or not, where the system has them; otherwise
 * read-only entries are made writable and marked for deletion. Its cost is one open and
 * one deletion per entry, whatever the depth; no entry's path is looked up. The files and
 * links of the folder being listed are deleted by the walker and a deleter thread, which
 * overlap their waits for the system; the walk goes into a folder, or leaves one, only
 * once every entry handed over is done, so entries still go in the listing's order
 * wherever a folder comes between them, and a file left on either thread keeps its folder.
 *
 * On a volume that says it keeps no links, a link can still be there and be followed
 * when opened: Wine shows a Unix symbolic link to a file as a plain file, and deleting it
 * deletes its target. There each handle's name is compared with the name the walk
 * expects, and an entry that resolves anywhere else is left. Opens there resolve the
 * entry's whole path, so the walk moves a folder deeper than 16 levels up to the
 * directory (as ".removing-N") before it goes in; a walk cut short leaves it there, for
 * the next walk of the directory.
 *
 * An entry named RUN_MARKER_NAME directly in the directory goes last, just before the
 * directory itself, and only when everything else went: a walk cut short (a parent killed
 * during its clean-up) or one that had to leave an entry in use leaves a folder that still
 * names its parent, and a later run's sweep removes it once that parent is gone. */
#ifndef VORNIX_LAUNCHER_TREE_REMOVAL_H
#define VORNIX_LAUNCHER_TREE_REMOVAL_H

#include <stdbool.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file by which a run folder names its parent (launcher/stale_runs.c). */
#define RUN_MARKER_NAME L"vornix-onefile.run"

enum tree_removal_result {
  TREE_GONE,     /* no directory is left at the path (nothing, or something else, is there) */
  TREE_REMAINS,  /* the directory is still there: an entry is in use, refused or a link */
  TREE_REFUSED,  /* the path is not one the launcher may delete; nothing was touched */
};

/* When an entry refuses to go (in use, most often), the walk pauses and tries that entry
 * again, not the whole tree: at most further_attempts times in one walk, with
 * pause(pause_milliseconds) before each. */
struct removal_retries {
  int further_attempts;
  unsigned long pause_milliseconds;
  void (*pause)(unsigned long milliseconds);
};

/* Whether a path can be a directory that a run made for itself: a full path (drive or
 * network share) of plain components, below a drive root or share, and neither the
 * user's home or temporary folder nor a folder above them. */
bool directory_may_be_deleted(const wchar_t *directory);

/* Deletes the directory and everything below it, retrying entries as retries allows (a
 * null retries: no retry); deletes nothing unless directory_may_be_deleted holds. Walks
 * of several threads take turns. */
enum tree_removal_result delete_directory_tree(const wchar_t *directory, const struct removal_retries *retries);

/* The system's NtSetInformationFile, resolved at the first walk. Tests put a recorder in
 * its place to see the calls that a system with POSIX deletion gets. */
typedef long tree_set_information_function(void *handle, void *status_block, void *information,
                                           unsigned long length, int information_class);
extern tree_set_information_function *tree_set_information_file;

#ifdef __cplusplus
}
#endif

#endif
