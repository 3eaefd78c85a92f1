#ifndef VORNIX_LAUNCHER_CHILD_LAUNCH_H
#define VORNIX_LAUNCHER_CHILD_LAUNCH_H

#include <stdbool.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parent: starts the child with our own arguments, waits for it and gives its exit code;
 * false, its message printed, when the child cannot be started. The child is the
 * launcher's own executable when program is NULL, else that program (full path); either
 * way the child's path is its argument 0. */
bool launch_child(const wchar_t *program, DWORD *exit_code);
/* Parent: starts the launcher's child now, while the extraction runs, so that its start
 * overlaps the writing: it waits, before it computes its folder or loads anything, until
 * launch_child tells it the folder it runs from (or its parent has ended). False, and
 * nothing started, where it cannot be had; launch_child then starts the child as usual.
 * Only for a child that runs the application library (not a program). */
bool start_child_early(void);
/* Child: whether its parent started it early, before every entry was written. */
bool started_by_a_parent_that_extracts(void);
/* Child started early: waits until its parent tells it the folder it runs from, which it
 * makes the extraction directory (and, for the cache folder, VORNIX_ONEFILE_FROM_CACHE);
 * false when the parent ended first (the run failed, and the parent says why). */
bool await_release_by_parent(void);
/* The launcher's own module path, as the system gives it; asked for once, kept for the
 * life of the process. */
const wchar_t *launcher_module_path(void);
/* The arguments a child gets: our own command line split as the system splits it, the
 * module path first, a null entry last; kept for the life of the process. */
wchar_t **child_arguments(int *count);
/* The command line launch_child builds, for inspection. */
extern wchar_t child_command_line[];
void build_child_command_line(wchar_t **arguments, int count);

#ifdef __cplusplus
}
#endif

#endif
