#include "diagnostics/failure_dialog.h"

#include "diagnostics/fatal.h"

/* The longest message: a path of up to 32,767 units in the longest fixed text. */
#define FAILURE_TEXT_UNITS 33024

static bool dialog_wanted;
static const wchar_t *dialog_title;
static wchar_t kept_text[FAILURE_TEXT_UNITS];
static bool text_kept;

void show_failures_in_dialog(const wchar_t *title) {
  dialog_title = title;
  dialog_wanted = true;
}

bool standard_stream_usable(DWORD stream) {
  HANDLE handle = GetStdHandle(stream);
  return handle != NULL && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void keep_unseen_failure(DWORD stream, const wchar_t *text) {
  if (!dialog_wanted || text_kept || standard_stream_usable(stream)) return;
  size_t length = wcslen(text);
  if (length >= FAILURE_TEXT_UNITS) fatal_abort();
  wmemcpy(kept_text, text, length + 1);
  text_kept = true;
}

/* A service's window station is not visible: a box there would wait for ever. */
static bool window_station_visible(void) {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags;
  return station != NULL && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, NULL) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

void show_unseen_failure(void) {
  if (!text_kept) return;
  text_kept = false;
  if (!window_station_visible()) return;
  MessageBoxW(NULL, kept_text, dialog_title != NULL && dialog_title[0] != L'\0' ? dialog_title : NULL,
              MB_OK | MB_ICONERROR);
}
