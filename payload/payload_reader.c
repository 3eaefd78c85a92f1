#include "payload/payload_reader.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <zstd.h>

#include "diagnostics/fatal.h"
#include "paths/path_buffer.h"
#include "paths/program_path.h"
#include "payload/container_format.h"
#include "payload/embedded_payload.h"

/* A payload after the image is read from the executable's file in pieces of this size: few
 * enough calls for the whole payload, and the child, which needs only the first name, reads
 * one piece. */
#define PAYLOAD_FILE_PIECE_BYTES (1024 * 1024)

static ZSTD_DCtx *decompression_context;
static ZSTD_inBuffer input;
/* Between decoder calls, size holds the fill level and pos the read position. */
static ZSTD_outBuffer window;
/* The last decoder call filled the whole window, so the decoder may still hold output
 * that only a further call delivers, even with all input consumed. */
static int window_was_full;

/* The payload's first byte (the magic) and the bytes after the magic that may be read. In
 * the image, the input points into it; after the image, the file is read sequentially from
 * just after the magic, piece by piece into file_piece, with file_unread declared bytes
 * still in the file. */
static const unsigned char *image_payload;
static uint64_t declared_length;
static HANDLE payload_file = INVALID_HANDLE_VALUE;
static unsigned char *file_piece;
static uint64_t file_unread;

/* The image's own first byte, defined by the linker. */
extern const unsigned char __ImageBase[];

/* Fills buffer with exactly n bytes of the payload file; false at the file's end first. */
static int read_file_bytes(void *buffer, DWORD n, DWORD *got) {
  *got = 0;
  while (*got < n) {
    DWORD moved = 0;
    if (!ReadFile(payload_file, (unsigned char *)buffer + *got, n - *got, &moved, NULL)) {
      fatal_system_error(PAYLOAD_MESSAGE_UNREADABLE, GetLastError());
    }
    if (moved == 0) return 0;
    *got += moved;
  }
  return 1;
}

/* Opens the executable's own file, found by its module path, for reading: shared for
 * reading (the loader and other starts read it too) and for deletion (a running program
 * may be renamed, as updaters do); written by nobody while it runs. */
static void open_payload_file(uint64_t header_offset) {
  static wchar_t long_path[PROGRAM_PATH_UNITS + LONG_FORM_EXTRA_UNITS];
  copy_long_form(long_path, get_program_path(false), PROGRAM_PATH_UNITS + LONG_FORM_EXTRA_UNITS);
  payload_file = CreateFileW(long_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (payload_file == INVALID_HANDLE_VALUE) fatal_system_error(PAYLOAD_MESSAGE_UNREADABLE, GetLastError());
  LARGE_INTEGER position;
  position.QuadPart = (LONGLONG)header_offset;
  if (header_offset > INT64_MAX || !SetFilePointerEx(payload_file, position, NULL, FILE_BEGIN)) {
    fatal_error(PAYLOAD_MESSAGE_NO_HEADER);
  }
}

void check_payload_magic(void) {
  unsigned char header[PAYLOAD_HEADER_BYTES + PAYLOAD_MAGIC_LENGTH];
  if (payload_image_locator.header_rva != 0) {
    memcpy(header, __ImageBase + payload_image_locator.header_rva, sizeof header);
    image_payload = __ImageBase + payload_image_locator.header_rva + PAYLOAD_HEADER_BYTES;
  } else if (payload_image_locator.layout == PAYLOAD_IMAGE_LOCATOR_LAYOUT_WITH_FILE_OFFSET &&
             payload_image_locator.header_file_offset != 0) {
    open_payload_file(payload_image_locator.header_file_offset);
    DWORD got;
    if (!read_file_bytes(header, sizeof header, &got)) fatal_error(PAYLOAD_MESSAGE_NO_HEADER);
  } else {
    fatal_error(PAYLOAD_MESSAGE_NO_HEADER);
  }
  memcpy(&declared_length, header + PAYLOAD_LOCATOR_MARKER_LENGTH, sizeof declared_length);
  if (memcmp(header + PAYLOAD_HEADER_BYTES, PAYLOAD_MAGIC, PAYLOAD_MAGIC_LENGTH) != 0) {
    fatal_error(PAYLOAD_MESSAGE_NO_HEADER);
  }
}

void open_payload_reader(void) {
  window.dst = malloc(PAYLOAD_WINDOW_BYTES);
  if (window.dst == NULL) {
    fatal_error("Error, couldn't allocate memory.");
  }
  decompression_context = ZSTD_createDCtx();
  if (decompression_context == NULL) {
    fatal_error("Error, couldn't allocate memory.");
  }
  if (payload_file == INVALID_HANDLE_VALUE) {
    input.src = image_payload + PAYLOAD_MAGIC_LENGTH;
    input.size = (size_t)declared_length;
  } else {
    file_piece = malloc(PAYLOAD_FILE_PIECE_BYTES);
    if (file_piece == NULL) {
      fatal_error("Error, couldn't allocate memory.");
    }
    input.src = file_piece;
    input.size = 0;
    file_unread = declared_length;
  }
  input.pos = 0;
  window.size = 0;
  window.pos = 0;
  window_was_full = 0;
}

/* The next piece of a payload after the image, once the last is used up. A file that ends
 * before the declared length ends the input there, as a shorter declared length would. */
static void refill_input(void) {
  DWORD want = file_unread < PAYLOAD_FILE_PIECE_BYTES ? (DWORD)file_unread : PAYLOAD_FILE_PIECE_BYTES;
  DWORD got;
  if (!read_file_bytes(file_piece, want, &got)) file_unread = got;
  file_unread -= got;
  input.size = got;
  input.pos = 0;
}

void read_payload(void *destination, uint64_t n) {
  unsigned char *out = destination;
  while (n > 0) {
    size_t available = window.size - window.pos;
    if (available != 0) {
      size_t k = n < available ? (size_t)n : available;
      memcpy(out, (const unsigned char *)window.dst + window.pos, k);
      window.pos += k;
      out += k;
      n -= k;
      continue;
    }
    if (input.pos == input.size && file_unread != 0) refill_input();
    if (input.pos < input.size || window_was_full) {
      window.size = PAYLOAD_WINDOW_BYTES;
      window.pos = 0;
      size_t result = ZSTD_decompressStream(decompression_context, &window, &input);
      window_was_full = window.pos == PAYLOAD_WINDOW_BYTES;
      if (ZSTD_isError(result)) {
        fatal_error(PAYLOAD_MESSAGE_UNDECODABLE);
      }
      window.size = window.pos;
      window.pos = 0;
      continue;
    }
    /* No input left and the decoder has delivered all it had. */
    fatal_error(PAYLOAD_MESSAGE_UNDECODABLE);
  }
}

void close_payload_reader(void) {
  ZSTD_freeDCtx(decompression_context);
  decompression_context = NULL;
  free(window.dst);
  window.dst = NULL;
  free(file_piece);
  file_piece = NULL;
  if (payload_file != INVALID_HANDLE_VALUE) CloseHandle(payload_file);
  payload_file = INVALID_HANDLE_VALUE;
}
