#include "launcher/cleanup.h"

#include "launcher/launcher_state.h"
#include "launcher/tree_removal.h"

/* How long a child gets to end by itself on the console path. */
#define CHILD_GRACE_MILLISECONDS 5000
/* Deletion attempts after the first, and the pause before each. */
#define FURTHER_DELETION_ATTEMPTS 20
#define DELETION_PAUSE_MILLISECONDS 100

static void pause_with_sleep(DWORD milliseconds) { Sleep(milliseconds); }
void (*cleanup_pause)(DWORD milliseconds) = pause_with_sleep;

/* The first attempt, then up to 20 more while the directory is still there. */
static void delete_run_directory(const wchar_t *directory) {
  enum tree_removal_result result = delete_directory_tree(directory);
  for (int attempt = 0; attempt < FURTHER_DELETION_ATTEMPTS && result == TREE_REMAINS; ++attempt) {
    cleanup_pause(DELETION_PAUSE_MILLISECONDS);
    result = delete_directory_tree(directory);
  }
}

/* On the console path a running child gets its grace time and is then terminated; the
 * main thread alone closes the handle, after its own wait. Both hold the lock while they
 * use the handle, never during the main thread's unbounded wait. */
void cleanup_run(void) {
  AcquireSRWLockExclusive(&child_handle_lock);
  if (child_process_handle != NULL &&
      WaitForSingleObject(child_process_handle, CHILD_GRACE_MILLISECONDS) != WAIT_OBJECT_0) {
    TerminateProcess(child_process_handle, 0);
  }
  ReleaseSRWLockExclusive(&child_handle_lock);

  if (InterlockedCompareExchange(&cleanup_armed, 0, 0) == 0) return;
  delete_run_directory(extraction_directory);
}

BOOL WINAPI console_control_handler(DWORD control_type) {
  switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      cleanup_run();
      break;
    default:
      break;
  }
  /* The next handler, in the end the system's default, still ends the process. */
  return FALSE;
}
