/* The parent's hidden window, which hears of the session's end.
 *
 * A GUI-subsystem process has no console, so no console event tells it of a log-off or a
 * shut-down; the system tells its top-level windows instead. The parent keeps one hidden
 * window from the start of its extraction to its end, on a thread of its own: the main
 * thread extracts or waits meanwhile, and the window's messages still reach it. */
#include "launcher/session_end.h"

#include "launcher/cleanup.h"

/* Shown by Windows while the parent asks the session to wait for its clean-up. */
#define SHUTDOWN_BLOCK_REASON L"Removing the application's temporary files"
/* How long the parent's end waits for the window's answer to the session's end. */
#define SESSION_REPLY_WAIT_MILLISECONDS 5000

/* Set once the window has heard of the session's end; the event once it has answered. */
static volatile LONG session_end_heard;
static HANDLE session_end_answered;

static LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      /* The session may end; the reason only asks for the time the clean-up takes. */
      ShutdownBlockReasonCreate(window, SHUTDOWN_BLOCK_REASON);
      return TRUE;
    case WM_ENDSESSION:
      /* The process may be ended at any moment after this returns: stop the extraction and
       * clean up now, as for a console event (the child's grace time, then its end, then
       * the directory). */
      if (wparam) {
        InterlockedExchange(&session_end_heard, 1);
        interrupt_run();
        /* The clean-up is done: answer now, since the child's end lets the main thread end
         * the process, which would leave the system without an answer. */
        ReplyMessage(0);
        SetEvent(session_end_answered);
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

/* Null where no window can be had (no window station, no display driver): the run then
 * goes on without one, as a console program does. */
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

static DWORD WINAPI session_window_thread(void *unused) {
  (void)unused;
  HWND window = create_session_window();
  if (window == NULL) return 0;
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

void start_session_window(void) {
  session_end_answered = CreateEventW(NULL, TRUE, FALSE, NULL);
  HANDLE thread = CreateThread(NULL, 0, session_window_thread, NULL, 0, NULL);
  if (thread != NULL) CloseHandle(thread);
}

void await_session_end_answer(void) {
  if (InterlockedCompareExchange(&session_end_heard, 0, 0) != 0 && session_end_answered != NULL) {
    WaitForSingleObject(session_end_answered, SESSION_REPLY_WAIT_MILLISECONDS);
  }
}
