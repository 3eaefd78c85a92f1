#include "payload/payload_file.h"

#include <windows.h>

#include "diagnostics/fatal.h"
#include "paths/path_buffer.h"
#include "paths/program_path.h"
#include "format/container.h"

static HANDLE payload_file = INVALID_HANDLE_VALUE;

/* Found by the module path, shared for reading (the loader and other starts read it too) and
 * for deletion (a running program may be renamed, as updaters do); written by nobody while
 * it runs. */
bool open_payload_file(uint64_t header_offset) {
  static wchar_t long_path[PROGRAM_PATH_UNITS + LONG_FORM_EXTRA_UNITS];
  copy_long_form(long_path, get_program_path(false), PROGRAM_PATH_UNITS + LONG_FORM_EXTRA_UNITS);
  payload_file = CreateFileW(long_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (payload_file == INVALID_HANDLE_VALUE) {
    report_system_error(PAYLOAD_MESSAGE_UNREADABLE, GetLastError());
    return false;
  }
  LARGE_INTEGER position;
  position.QuadPart = (LONGLONG)header_offset;
  if (header_offset > INT64_MAX || !SetFilePointerEx(payload_file, position, NULL, FILE_BEGIN)) {
    report_error(PAYLOAD_MESSAGE_NO_HEADER);
    return false;
  }
  return true;
}

bool read_payload_file(void *buffer, uint32_t n, uint32_t *got) {
  *got = 0;
  while (*got < n) {
    DWORD moved = 0;
    if (!ReadFile(payload_file, (unsigned char *)buffer + *got, n - *got, &moved, NULL)) {
      report_system_error(PAYLOAD_MESSAGE_UNREADABLE, GetLastError());
      return false;
    }
    if (moved == 0) break;
    *got += moved;
  }
  return true;
}

void close_payload_file(void) {
  if (payload_file != INVALID_HANDLE_VALUE) CloseHandle(payload_file);
  payload_file = INVALID_HANDLE_VALUE;
}
