/* The parent's wait for its child, listening for the end of the session.
 *
 * A GUI-subsystem process has no console, so no console event tells it of a log-off or a
 * shut-down; the system tells its top-level windows instead. The parent therefore keeps
 * one hidden window while it waits, on its main thread, and pumps that window's messages
 * between waits. */
#include "launcher/session_end.h"

#include "launcher/cleanup.h"

/* Shown by Windows while the parent asks the session to wait for its clean-up. */
#define SHUTDOWN_BLOCK_REASON L"Removing the application's temporary files"

static LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      /* The session may end; the reason only asks for the time the clean-up takes. */
      ShutdownBlockReasonCreate(window, SHUTDOWN_BLOCK_REASON);
      return TRUE;
    case WM_ENDSESSION:
      /* The process may be ended at any moment after this returns: clean up now, as for a
       * console event (the child's grace time, then its end, then the directory). */
      if (wparam) cleanup_run();
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

/* Null where no window can be had (no window station, no display driver): the wait then
 * goes on without one, as for a console program. */
static HWND create_session_window(void) {
  WNDCLASSW window_class;
  ZeroMemory(&window_class, sizeof window_class);
  window_class.lpfnWndProc = session_window_procedure;
  window_class.hInstance = GetModuleHandleW(NULL);
  window_class.lpszClassName = SESSION_WINDOW_CLASS;
  if (!RegisterClassW(&window_class)) return NULL;
  /* Top-level (not message-only, which hears nothing of the session) and never shown. */
  return CreateWindowExW(0, SESSION_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, /*hWndParent=*/NULL,
                         /*hMenu=*/NULL, window_class.hInstance, /*lpParam=*/NULL);
}

static void dispatch_waiting_messages(void) {
  MSG message;
  while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void wait_for_child(HANDLE child) {
  if (create_session_window() == NULL) {
    WaitForSingleObject(child, INFINITE);
    return;
  }
  for (;;) {
    DWORD woken = MsgWaitForMultipleObjects(1, &child, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 + 1) {
      dispatch_waiting_messages();
      continue;
    }
    if (woken != WAIT_OBJECT_0) WaitForSingleObject(child, INFINITE);
    return;
  }
}
