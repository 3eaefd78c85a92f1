/* Process-wide state of one launcher run, shared by its steps.
 *
 * Parent role: decide role, publish the parent id, compute the extraction directory,
 * register the console handler, open the payload, create the extraction directory (for
 * the user alone, and only if nothing is there yet), extract every entry, publish the
 * launcher directory, start the child in a job that ends with the parent, wait (hearing
 * of the session's end), clean up, return the child's exit code. A step that fails prints
 * why and returns; the clean-up then runs all the same and the parent ends with exit code 2.
 * A parent with a cache that finds its folder sound runs the application from it itself,
 * as a child would, and nothing else: no handler, window, child or clean-up.
 * Child role: decide role, compute the same directory from the inherited variables,
 * open the payload, read the first entry's name, load that library and return what its
 * run_code returns. main.c shows both roads; each step lives in the file its header names. */
#ifndef VORNIX_LAUNCHER_LAUNCHER_STATE_H
#define VORNIX_LAUNCHER_LAUNCHER_STATE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXTRACTION_DIRECTORY_UNITS 4096
#define LIBRARY_PATH_UNITS 4096

enum launcher_role { ROLE_PARENT, ROLE_CHILD };

/* Full path of the extraction directory; final before the console handler exists. */
extern wchar_t extraction_directory[EXTRACTION_DIRECTORY_UNITS];
/* Non-zero once the parent has created the extraction directory itself; the clean-up
 * deletes nothing before, so it never touches a directory that this run did not make.
 * Set with an interlocked exchange, read by any thread. */
extern volatile LONG cleanup_armed;
/* Non-zero once a console event or the session's end asked the run to stop: the
 * extraction stops at its next write, closing its file. */
extern volatile LONG run_interrupted;
/* Held by the main thread while it extracts; an interrupt takes it before it cleans up, so
 * the walk never races the writes. */
extern SRWLOCK extraction_lock;
/* The running child's process handle, or NULL; guarded by child_handle_lock. */
extern HANDLE child_process_handle;
/* Non-zero once the child has been let go on: a child started while the extraction runs
 * waits until every entry is written, and until then is ended at once on an interrupt,
 * without the grace time of a child that runs the application. */
extern volatile LONG child_released;
extern SRWLOCK child_handle_lock;
extern enum launcher_role launcher_role;

#ifdef __cplusplus
}
#endif

#endif
