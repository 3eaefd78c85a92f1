
#include "launcher/launcher_state.h"
#include <shellapi.h>
#include "paths/path_buffer.h"

/* How long a child gets to end by itself on the console path. */
#define CHILD_GRACE_MILLISECONDS 5000
/* Deletion attempts after the first, and the pause before each. */
#define FURTHER_DELETION_ATTEMPTS 20
#define DELETION_PAUSE_MILLISECONDS 100

static void pause_with_sleep(DWORD milliseconds) { Sleep(milliseconds); }
void (*cleanup_pause)(DWORD milliseconds) = pause_with_sleep;

/* Deletes the tree outright (no recycle bin), showing and asking nothing. */
static void delete_extraction_tree(void) {
  wchar_t from[EXTRACTION_DIRECTORY_UNITS + 1];
  copy_bounded(from, extraction_directory, EXTRACTION_DIRECTORY_UNITS);
  from[wcslen(from) + 1] = L'\0'; /* the list of one path ends in two NULs */
  SHFILEOPSTRUCTW operation;
  ZeroMemory(&operation, sizeof operation);
  operation.hwnd = NULL;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.pTo = L"";
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  operation.fAnyOperationsAborted = FALSE;
  operation.hNameMappings = NULL;
  operation.lpszProgressTitle = L"";
  SHFileOperationW(&operation);
}

static bool directory_remains(void) {
  DWORD attributes = GetFileAttributesW(extraction_directory);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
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
  delete_extraction_tree();
  for (int attempt = 0; attempt < FURTHER_DELETION_ATTEMPTS && directory_remains(); ++attempt) {
    cleanup_pause(DELETION_PAUSE_MILLISECONDS);
    delete_extraction_tree();
  }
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
