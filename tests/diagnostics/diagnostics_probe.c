/* Ends the process through the ending its first argument names, so that a test can
 * look at the real status and streams.
 *
 *   diagnostics_probe error TEXT | system CODE | open PATH | expand TEMPLATE
 *                     | abort | abort_filter | held error|system|open release|drop
 * Before ending it writes "pending" to standard output without flushing, so a test can
 * tell whether the ending flushes.
 *
 *   diagnostics_probe dialog OUT ERR STATION ENDING [ARGUMENT]
 * ends as above (without "pending") in a process that shows its failures in a message box:
 * OUT and ERR name what GetStdHandle gives for standard output and error (the C runtime
 * keeps writing to the handles the process started with): file, pipe, nul (a character
 * device), null, invalid (INVALID_HANDLE_VALUE), event (a handle of no file type) or closed
 * (the value of a handle closed since); STATION is visible or hidden, what the window
 * station's flags say; the title is "Probe \u00c9 Title". MessageBoxW is swapped at this
 * executable's import slot (Wine cannot show a box without a display, and with one the box
 * would wait for a click): each call is written to standard output, in UTF-8, as
 * MessageBoxW(owner, "text", "title", 0xTYPE). */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/failure_dialog.h"
#include "diagnostics/fatal.h"
#include "tests/support/import_slot.h"

/* The import-table slots (delay-loaded: the slot holds the loading thunk until the first
 * call) through which the diagnostics library calls them. */
extern void *__imp_MessageBoxW;
extern void *__imp_GetUserObjectInformationW;

static void set_import_slot(void **slot, void *function) { write_import_slot(slot, function); }

static int WINAPI record_message_box(HWND owner, const wchar_t *text, const wchar_t *title, UINT type) {
  static char text_utf8[65536], title_utf8[1024];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, text_utf8, sizeof text_utf8, NULL, NULL);
  WideCharToMultiByte(CP_UTF8, 0, title != NULL ? title : L"(null)", -1, title_utf8, sizeof title_utf8, NULL, NULL);
  printf("MessageBoxW(%p, \"%s\", \"%s\", 0x%x)\n", (void *)owner, text_utf8, title_utf8, type);
  fflush(stdout);  /* fatal_expand_error aborts next, which flushes nothing */
  return IDOK;
}

static BOOL WINAPI hidden_station_flags(HANDLE object, int index, void *information, DWORD length, DWORD *needed) {
  (void)object, (void)needed;
  if (index != UOI_FLAGS || length < sizeof(USEROBJECTFLAGS)) return FALSE;
  USEROBJECTFLAGS flags = {FALSE, FALSE, 0};
  *(USEROBJECTFLAGS *)information = flags;
  return TRUE;
}

/* What GetStdHandle gives for one of the kinds named in the usage above. */
static HANDLE handle_of_kind(const wchar_t *kind) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  if (wcscmp(kind, L"file") == 0) {
    wchar_t path[MAX_PATH + 1], name[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, path);
    GetTempFileNameW(path, L"vdp", 0, name);
    return CreateFileW(name, GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, NULL);
  }
  if (wcscmp(kind, L"pipe") == 0) {
    HANDLE read_end, write_end;
    return CreatePipe(&read_end, &write_end, &inherit, 0) ? write_end : NULL;
  }
  if (wcscmp(kind, L"nul") == 0) return CreateFileW(L"NUL", GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, NULL);
  if (wcscmp(kind, L"null") == 0) return NULL;
  if (wcscmp(kind, L"invalid") == 0) return INVALID_HANDLE_VALUE;
  if (wcscmp(kind, L"event") == 0) return CreateEventW(NULL, TRUE, FALSE, NULL);
  if (wcscmp(kind, L"closed") == 0) {
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    CloseHandle(event);
    return event;
  }
  exit(66);
}

static struct held_report probe_report;
static struct held_report other_report;

/* With a non-null argument this thread holds its own reports meanwhile. */
static DWORD WINAPI report_elsewhere(void *holds) {
  if (holds != NULL && !hold_reports(&other_report)) return 1;
  report_error("Error, from another thread.");
  if (holds != NULL) stop_holding_reports();
  return 0;
}

/* Holds the reports of this thread, makes two of the kind named, lets another thread
 * report meanwhile, stops holding, then releases or drops what was kept and reports once
 * more. "both": the other thread holds its own too, and ours is released before its. */
static int hold_then(const wchar_t *kind, const wchar_t *ending) {
  bool both = wcscmp(ending, L"both") == 0;
  if (!hold_reports(&probe_report)) return 66;
  if (wcscmp(kind, L"error") == 0) report_error("Error, couldn't decode attached data.");
  if (wcscmp(kind, L"system") == 0) report_system_error("Error, couldn't read attached data.", 5);
  if (wcscmp(kind, L"open") == 0) report_open_error(L"C:\\x\\a b.dll");
  report_error("Error, a second report.");
  HANDLE other = CreateThread(NULL, 0, report_elsewhere, both ? &other_report : NULL, 0, NULL);
  if (other == NULL) return 66;
  WaitForSingleObject(other, INFINITE);
  CloseHandle(other);
  stop_holding_reports();
  if (wcscmp(ending, L"release") == 0 || both) release_held_report(&probe_report);
  if (wcscmp(ending, L"drop") == 0) drop_held_report(&probe_report);
  if (both) release_held_report(&other_report);
  report_error("Error, after holding.");
  return 0;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  if (__argc < 2) return 64;
  const wchar_t *what = __wargv[1];
  const wchar_t *argument = __argc > 2 ? __wargv[2] : L"";
  if (wcscmp(what, L"dialog") == 0) {
    if (__argc < 6) return 64;
    set_import_slot(&__imp_MessageBoxW, (void *)record_message_box);
    if (wcscmp(__wargv[4], L"hidden") == 0) {
      set_import_slot(&__imp_GetUserObjectInformationW, (void *)hidden_station_flags);
    }
    SetStdHandle(STD_OUTPUT_HANDLE, handle_of_kind(__wargv[2]));
    SetStdHandle(STD_ERROR_HANDLE, handle_of_kind(__wargv[3]));
    show_failures_in_dialog(L"Probe \u00c9 Title");
    what = __wargv[5];
    argument = __argc > 6 ? __wargv[6] : L"";
  }
  static char narrow[1024];
  snprintf(narrow, sizeof narrow, "%ls", argument);
  if (wcscmp(__wargv[1], L"dialog") != 0) fputs("pending\n", stdout);
  if (wcscmp(what, L"error") == 0) fatal_error(narrow);
  if (wcscmp(what, L"system") == 0) fatal_system_error("Error, load DLL.", wcstoul(argument, NULL, 0));
  if (wcscmp(what, L"open") == 0) fatal_open_error(argument);
  if (wcscmp(what, L"expand") == 0) fatal_expand_error(argument);
  if (wcscmp(what, L"abort") == 0) fatal_abort();
  if (wcscmp(what, L"abort_filter") == 0) fatal_abort_through_exception_filter();
  if (wcscmp(what, L"held") == 0 && __argc > 3) return hold_then(argument, __wargv[3]);
  return 65;
}
