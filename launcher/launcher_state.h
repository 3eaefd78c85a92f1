/* Process-wide state of one launcher run, and the steps of the run in order.
 *
 * Parent role: decide role, publish the parent id, compute the extraction directory,
 * register the console handler, open the payload, create the extraction directory (for
 * the user alone, and only if nothing is there yet), extract every entry, publish the
 * launcher directory, start the child in a job that ends with the parent, wait (hearing
 * of the session's end), clean up, return the child's exit code.
 * Child role: decide role, compute the same directory from the inherited variables,
 * open the payload, read the first entry's name, load that library and return what its
 * run_code returns. */
#ifndef VORNIX_LAUNCHER_LAUNCHER_STATE_H
#define VORNIX_LAUNCHER_LAUNCHER_STATE_H

#include <stdbool.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXTRACTION_DIRECTORY_UNITS 4096
#define LIBRARY_PATH_UNITS 4096
#define LAUNCHER_DIRECTORY_UNITS 4097

enum launcher_role { ROLE_PARENT, ROLE_CHILD };

/* Full path of the extraction directory; final before the console handler exists. */
extern wchar_t extraction_directory[EXTRACTION_DIRECTORY_UNITS];
/* Non-zero once the parent has created the extraction directory itself; the clean-up
 * deletes nothing before, so it never touches a directory that this run did not make.
 * Set with an interlocked exchange, read by any thread. */
extern volatile LONG cleanup_armed;
/* The running child's process handle, or NULL; guarded by child_handle_lock. */
extern HANDLE child_process_handle;
extern SRWLOCK child_handle_lock;
/* Child role: the application library's full path, handed to run_code. */
extern wchar_t library_path[LIBRARY_PATH_UNITS];
extern enum launcher_role launcher_role;

/* Entry and roles. */
enum launcher_role detect_role(void);
void prepare_parent_environment(void);
void compute_extraction_directory(void);
void make_full_path(void);
void register_console_handler(void);
void open_payload(void);
/* Parent: creates the extraction directory, for the current user only; a directory that
 * exists already ends the run with exit code 2, untouched. */
void create_extraction_directory(void);
void publish_launcher_directory(void);

/* Extraction: every entry in the parent; in the child the first entry's name, then the
 * application, whose result ends the process. */
void extract_payload(void);
/* What the parent and the child say when an entry's name would leave the directory. */
#define ENTRY_MESSAGE_UNSAFE_NAME "Error, attached data holds an unsafe file name."
bool entry_name_is_safe(const wchar_t *name);
int start_application(void);

/* Child process. */
DWORD launch_child(void);
void append_quoted_argument(const wchar_t *argument);
/* The command line launch_child builds, for inspection. */
extern wchar_t child_command_line[];
void build_child_command_line(wchar_t **arguments, int count);

/* Parent: waits for the child while a hidden window hears of the session's end, whose
 * message runs the clean-up as a console event does. */
void wait_for_child(HANDLE child);
LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/* The class of that window, for those who look for it. */
#define SESSION_WINDOW_CLASS L"VornixOnefileSessionEnd"

/* Clean-up and console control. */
void cleanup_run(void);
/* The clean-up's deletion with its attempts, of a directory that the caller made. */
void delete_run_directory(const wchar_t *directory);
BOOL WINAPI console_control_handler(DWORD control_type);
/* The pause between deletion attempts; tests count attempts through it. */
extern void (*cleanup_pause)(DWORD milliseconds);

#ifdef __cplusplus
}
#endif

#endif
