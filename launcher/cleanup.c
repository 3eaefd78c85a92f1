#include "launcher/cleanup.h"

#include "launcher/launcher_state.h"
#include "launcher/tree_removal.h"

/* How long a child gets to end by itself on the console path. */
#define CHILD_GRACE_MILLISECONDS 5000
/* Attempts after the first at an entry that refuses to go, in one clean-up, and the
 * pause before each. */
#define FURTHER_DELETION_ATTEMPTS 20
#define DELETION_PAUSE_MILLISECONDS 100

static void pause_with_sleep(DWORD milliseconds) { Sleep(milliseconds); }
void (*cleanup_pause)(DWORD milliseconds) = pause_with_sleep;

static void pause_through_hook(unsigned long milliseconds) { cleanup_pause(milliseconds); }

static void delete_run_directory(const wchar_t *directory) {
  struct removal_retries retries = {FURTHER_DELETION_ATTEMPTS, DELETION_PAUSE_MILLISECONDS, pause_through_hook};
  delete_directory_tree(directory, &retries);
}

static SRWLOCK cleanup_lock = SRWLOCK_INIT;

/* On the console path a running child gets its grace time and is then terminated; the
 * main thread alone closes the handle, after its own wait. Both hold the lock while they
 * use the handle, never during the main thread's unbounded wait. The walk runs once: a
 * second caller waits for the first to finish and finds nothing more to do. */
void cleanup_run(void) {
  AcquireSRWLockExclusive(&child_handle_lock);
  if (child_process_handle != NULL && InterlockedCompareExchange(&child_released, 0, 0) == 0) {
    /* Still waiting to go on: it has run nothing of the application, and ends at once. */
    TerminateProcess(child_process_handle, 0);
    WaitForSingleObject(child_process_handle, CHILD_GRACE_MILLISECONDS);
  } else if (child_process_handle != NULL &&
             WaitForSingleObject(child_process_handle, CHILD_GRACE_MILLISECONDS) != WAIT_OBJECT_0) {
    TerminateProcess(child_process_handle, 0);
  }
  ReleaseSRWLockExclusive(&child_handle_lock);

  AcquireSRWLockExclusive(&cleanup_lock);
  if (InterlockedExchange(&cleanup_armed, 0) != 0) delete_run_directory(extraction_directory);
  ReleaseSRWLockExclusive(&cleanup_lock);
}

void interrupt_run(void) {
  InterlockedExchange(&run_interrupted, 1);
  /* An extraction under way stops at its next write and closes its file first. */
  AcquireSRWLockShared(&extraction_lock);
  ReleaseSRWLockShared(&extraction_lock);
  cleanup_run();
}

BOOL WINAPI console_control_handler(DWORD control_type) {
  switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      interrupt_run();
      break;
    default:
      break;
  }
  /* The next handler, in the end the system's default, still ends the process. */
  return FALSE;
}
