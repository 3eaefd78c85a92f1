#include <stdint.h>

#include "diagnostics/fatal.h"
#include "launcher/entry_names.h"
#include "launcher/extraction.h"
#include "launcher/extraction_cache.h"
#include "launcher/launcher_state.h"
#include "launcher/roles.h"
#include "paths/directory_creation.h"
#include "paths/path_buffer.h"
#include "payload/container_format.h"
#include "payload/payload_reader.h"

#define TARGET_PATH_UNITS PAYLOAD_TARGET_PATH_UNITS
#define LONG_TARGET_PATH_UNITS (TARGET_PATH_UNITS + LONG_FORM_EXTRA_UNITS)
#define COPY_CHUNK_BYTES PAYLOAD_COPY_CHUNK_BYTES

static wchar_t entry_name[PAYLOAD_NAME_BUFFER_UNITS];
static wchar_t target_path[TARGET_PATH_UNITS];
static wchar_t long_target_path[LONG_TARGET_PATH_UNITS];
static unsigned char copy_buffer[COPY_CHUNK_BYTES];
static wchar_t library_path[LIBRARY_PATH_UNITS];
/* Parent: the first entry's name, once known; whether extract_payload read the payload. */
static wchar_t first_entry_name[PAYLOAD_NAME_BUFFER_UNITS];
static bool payload_extracted;

enum name_read { NAME_READ, NAME_END, NAME_FAILED };

/* Reads one name into entry_name. A name that does not fit the buffer cannot come from a
 * sound payload: abort. */
static enum name_read read_entry_name(void) {
  size_t length = 0;
  do {
    if (length == PAYLOAD_NAME_BUFFER_UNITS) fatal_abort();
    if (!read_payload(&entry_name[length], sizeof(wchar_t))) return NAME_FAILED;
  } while (entry_name[length++] != PAYLOAD_END_MARKER);
  return length > 1 ? NAME_READ : NAME_END;
}

/* A write may move fewer bytes than asked (on a nearly full disk the first one does, and
 * only the next fails with the system's reason), so the rest is written again until all is
 * out. A write that moves nothing without an error would loop for ever: a write fault. */
static bool write_chunk(HANDLE file, DWORD length) {
  const unsigned char *rest = copy_buffer;
  while (length != 0) {
    DWORD written = 0;
    if (!WriteFile(file, rest, length, &written, NULL)) {
      report_system_error("Error, couldn't unpack file to target path.", GetLastError());
      return false;
    }
    if (written == 0 || written > length) {
      report_system_error("Error, couldn't unpack file to target path.", ERROR_WRITE_FAULT);
      return false;
    }
    rest += written;
    length -= written;
  }
  return true;
}

/* Files are created through the "\\?\" form, so that no entry's path meets the 260-unit
 * limit of a Windows without long paths; the message names the path as the user knows it. */
static bool write_entry(uint64_t size) {
  create_parent_directories(target_path);
  copy_long_form(long_target_path, target_path, LONG_TARGET_PATH_UNITS);
  HANDLE file = CreateFileW(long_target_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    report_open_error(target_path);
    return false;
  }
  bool written = true;
  while (size != 0 && written) {
    /* Asked to stop: the file is closed, and the interrupt cleans up. */
    if (InterlockedCompareExchange(&run_interrupted, 0, 0) != 0) {
      written = false;
      break;
    }
    DWORD chunk = size > COPY_CHUNK_BYTES ? COPY_CHUNK_BYTES : (DWORD)size;
    written = read_payload(copy_buffer, chunk) && write_chunk(file, chunk);
    size -= chunk;
  }
  CloseHandle(file);
  return written;
}

/* Fills target_path for the entry just read. Checked before anything is written for the
 * entry, and by the child before it loads the first entry: a name that leaves the
 * directory is never used. */
static bool compute_target_path(void) {
  if (!entry_name_is_safe(entry_name)) {
    report_error(ENTRY_MESSAGE_UNSAFE_NAME);
    return false;
  }
  copy_bounded(target_path, extraction_directory, TARGET_PATH_UNITS);
  append_bounded(target_path, L"\\", TARGET_PATH_UNITS);
  append_bounded(target_path, entry_name, TARGET_PATH_UNITS);
  return true;
}

bool extract_payload(void) {
  enum name_read name = NAME_FAILED;
  bool extracted = true;
  AcquireSRWLockExclusive(&extraction_lock);
  payload_extracted = true;
  while (extracted && (name = read_entry_name()) == NAME_READ) {
    if (first_entry_name[0] == L'\0') copy_bounded(first_entry_name, entry_name, PAYLOAD_NAME_BUFFER_UNITS);
    uint64_t size;
    extracted = compute_target_path() && read_payload(&size, PAYLOAD_SIZE_FIELD_BYTES) && write_entry(size) &&
                note_extracted_entry(entry_name, size);
  }
  close_payload_reader();
  ReleaseSRWLockExclusive(&extraction_lock);
  return extracted && name == NAME_END;
}

/* Without a first record the child has nothing to run, and it must never go on to the
 * parent's steps, which would start a further child. */
const wchar_t *find_application_library(void) {
  enum name_read name = read_entry_name();
  if (name == NAME_END) report_error(PAYLOAD_MESSAGE_NO_APPLICATION);
  if (name != NAME_READ || !compute_target_path()) return NULL;
  copy_bounded(library_path, target_path, LIBRARY_PATH_UNITS);
  return library_path;
}

/* A run that unpacked nothing (it uses a cache) reads the name from the payload: only as far
 * as the first name, then the reader is closed. */
const wchar_t *application_entry_name(void) {
  if (first_entry_name[0] != L'\0') return first_entry_name;
  enum name_read name = NAME_END;
  if (!payload_extracted) {
    if (!open_payload()) return NULL;
    name = read_entry_name();
    close_payload_reader();
  }
  if (name == NAME_END) report_error(PAYLOAD_MESSAGE_NO_APPLICATION);
  if (name != NAME_READ) return NULL;
  if (!entry_name_is_safe(entry_name)) {
    report_error(ENTRY_MESSAGE_UNSAFE_NAME);
    return NULL;
  }
  copy_bounded(first_entry_name, entry_name, PAYLOAD_NAME_BUFFER_UNITS);
  return first_entry_name;
}
