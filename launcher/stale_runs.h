/* Folders of runs that died: a parent that was killed, crashed or lost its power cannot
 * remove its folder, so a later parent does.
 *
 * Every run folder carries a marker naming its parent: process id and creation time. While
 * a parent waits for its child, after the application had time to start, it looks at the
 * folders beside its own whose names have its template's per-run shape, and removes (with
 * the clean-up's walk) at most STALE_RUNS_PER_RUN of them whose marker is valid, whose
 * owner is the current user, and whose parent no longer runs (no such process, or one
 * with another creation time). A folder without a valid marker, of a live parent, of
 * another user, or of another shape is never touched. */
#ifndef VORNIX_LAUNCHER_STALE_RUNS_H
#define VORNIX_LAUNCHER_STALE_RUNS_H

#include <stdbool.h>
#include <wchar.h>

#include "launcher/tree_removal.h" /* RUN_MARKER_NAME */

#ifdef __cplusplus
extern "C" {
#endif

#define STALE_RUNS_PER_RUN 4

/* Parent: writes the marker into the run folder just made; a marker that cannot be
 * written only means the folder is never swept. */
void write_run_marker(const wchar_t *folder);
/* Parent: removes folders of dead runs beside the extraction directory, as above. */
void sweep_stale_runs(void);

#ifdef __cplusplus
}
#endif

#endif
