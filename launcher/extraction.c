#include <stdint.h>
#include <stdlib.h>

#include "diagnostics/fatal.h"
#include "launcher/extraction_cache.h"
#include "launcher/launcher_state.h"
#include "paths/directory_creation.h"
#include "paths/path_buffer.h"
#include "payload/container_format.h"
#include "payload/payload_reader.h"

#define TARGET_PATH_UNITS PAYLOAD_TARGET_PATH_UNITS
/* File data moves in pieces of this size, independent of the reader's window. */
#define COPY_CHUNK_BYTES 32768

static wchar_t entry_name[PAYLOAD_NAME_BUFFER_UNITS];
static wchar_t target_path[TARGET_PATH_UNITS];
static unsigned char copy_buffer[COPY_CHUNK_BYTES];

/* Reads one name into entry_name; false at the end marker. A name that does not fit the
 * buffer cannot come from a sound payload: abort. */
static bool read_entry_name(void) {
  size_t length = 0;
  do {
    if (length == PAYLOAD_NAME_BUFFER_UNITS) fatal_abort();
    read_payload(&entry_name[length], sizeof(wchar_t));
  } while (entry_name[length++] != PAYLOAD_END_MARKER);
  return length > 1;
}

/* A write that the system reports as short is a failure like a failed write: otherwise a
 * truncated file would pass as unpacked. */
static void write_chunk(HANDLE file, DWORD length) {
  DWORD written = 0;
  SetLastError(ERROR_SUCCESS);
  BOOL ok = WriteFile(file, copy_buffer, length, &written, NULL);
  if (!ok || written != length) {
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) code = ERROR_WRITE_FAULT;
    fatal_system_error("Error, couldn't unpack file to target path.", code);
  }
}

static void write_entry(uint64_t size) {
  create_parent_directories(target_path);
  HANDLE file = CreateFileW(target_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) fatal_open_error(target_path);
  while (size != 0) {
    DWORD chunk = size > COPY_CHUNK_BYTES ? COPY_CHUNK_BYTES : (DWORD)size;
    read_payload(copy_buffer, chunk);
    write_chunk(file, chunk);
    size -= chunk;
  }
  CloseHandle(file);
}

void extract_payload(void) {
  while (read_entry_name()) {
    copy_bounded(target_path, extraction_directory, TARGET_PATH_UNITS);
    append_bounded(target_path, L"\\", TARGET_PATH_UNITS);
    append_bounded(target_path, entry_name, TARGET_PATH_UNITS);
    if (launcher_role == ROLE_CHILD) {
      copy_bounded(library_path, target_path, LIBRARY_PATH_UNITS);
      exit(start_application());
    }
    uint64_t size;
    read_payload(&size, PAYLOAD_SIZE_FIELD_BYTES);
    write_entry(size);
    note_extracted_entry(entry_name, size);
  }
  /* Without a first record the child has nothing to run, and it must never go on to the
   * parent's steps, which would start a further child. */
  if (launcher_role == ROLE_CHILD) fatal_error(PAYLOAD_MESSAGE_NO_APPLICATION);
  close_payload_reader();
}
