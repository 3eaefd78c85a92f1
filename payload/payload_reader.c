#include "payload/payload_reader.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "diagnostics/fatal.h"
#include "format/payload_locator.h"
#include "payload/payload_file.h"

/* A payload after the image is read from the executable's file in pieces of this size:
 * the input size zstd recommends (its largest block and the block's 3-byte header), about
 * 75 reads for a 9 MB payload. 1 MiB pieces took the parent past 24 MiB of private memory
 * next to the decoder's 17; the child, which needs only the first name, reads one piece. */
#define PAYLOAD_FILE_PIECE_BYTES (ZSTD_BLOCKSIZE_MAX + 3)

/* The first decoder call is given only this much of the window: the first record's name,
 * all that a child or a start from the cache reads, lies at the stream's start, and the
 * decoder decodes block after block until the space it was given is full (for the
 * benchmark's payload under Wine: 0.84 ms for 128 KiB, 0.17 ms for 4 KiB). */
#define PAYLOAD_FIRST_FILL_BYTES 4096

static ZSTD_DCtx *decompression_context;
static ZSTD_inBuffer input;
/* Between decoder calls, size holds the fill level and pos the read position. */
static ZSTD_outBuffer window;
/* The space that the next decoder call is given. */
static size_t window_fill;
/* The last decoder call filled the whole window, so the decoder may still hold output
 * that only a further call delivers, even with all input consumed. */
static int window_was_full;

/* The payload's first byte (the magic) and the bytes after the magic that may be read. In
 * the image, the input points into it; after the image, the file is read sequentially from
 * just after the magic, piece by piece into file_piece, with file_unread declared bytes
 * still in the file. */
static const unsigned char *image_payload;
static uint64_t declared_length;
static bool reading_file;
static unsigned char *file_piece;
static uint64_t file_unread;

/* The image's own first byte, defined by the linker. */
extern const unsigned char __ImageBase[];

bool check_payload_magic(void) {
  unsigned char header[PAYLOAD_HEADER_BYTES + PAYLOAD_MAGIC_LENGTH];
  if (payload_image_locator.version > PAYLOAD_LOCATOR_VERSION) {
    report_error(PAYLOAD_MESSAGE_UNKNOWN_FORMAT);
    return false;
  }
  if (payload_image_locator.header_rva != 0) {
    memcpy(header, __ImageBase + payload_image_locator.header_rva, sizeof header);
    image_payload = __ImageBase + payload_image_locator.header_rva + PAYLOAD_HEADER_BYTES;
  } else if (payload_image_locator.version == PAYLOAD_LOCATOR_VERSION &&
             payload_image_locator.header_file_offset != 0) {
    if (!open_payload_file(payload_image_locator.header_file_offset)) return false;
    reading_file = true;
    uint32_t got;
    if (!read_payload_file(header, sizeof header, &got)) return false;
    if (got != sizeof header) {
      report_error(PAYLOAD_MESSAGE_NO_HEADER);
      return false;
    }
  } else {
    report_error(PAYLOAD_MESSAGE_NO_HEADER);
    return false;
  }
  memcpy(&declared_length, header + PAYLOAD_LOCATOR_MARKER_LENGTH, sizeof declared_length);
  if (memcmp(header + PAYLOAD_HEADER_BYTES, PAYLOAD_MAGIC, PAYLOAD_MAGIC_LENGTH) != 0) {
    report_error(PAYLOAD_MESSAGE_NO_HEADER);
    return false;
  }
  return true;
}

bool open_payload_reader(void) {
  window.dst = malloc(PAYLOAD_WINDOW_BYTES);
  decompression_context = window.dst != NULL ? ZSTD_createDCtx() : NULL;
  if (decompression_context != NULL && reading_file) file_piece = malloc(PAYLOAD_FILE_PIECE_BYTES);
  if (decompression_context == NULL || (reading_file && file_piece == NULL)) {
    report_error("Error, couldn't allocate memory.");
    return false;
  }
  if (!reading_file) {
    input.src = image_payload + PAYLOAD_MAGIC_LENGTH;
    input.size = (size_t)declared_length;
  } else {
    input.src = file_piece;
    input.size = 0;
    file_unread = declared_length;
  }
  input.pos = 0;
  window.size = 0;
  window.pos = 0;
  window_fill = PAYLOAD_FIRST_FILL_BYTES;
  window_was_full = 0;
  return true;
}

bool open_payload(void) { return check_payload_magic() && open_payload_reader(); }

/* The next piece of a payload after the image, once the last is used up. A file that ends
 * before the declared length ends the input there, as a shorter declared length would. */
static bool refill_input(void) {
  uint32_t want = file_unread < PAYLOAD_FILE_PIECE_BYTES ? (uint32_t)file_unread : PAYLOAD_FILE_PIECE_BYTES;
  uint32_t got;
  if (!read_payload_file(file_piece, want, &got)) return false;
  file_unread = got < want ? 0 : file_unread - got;
  input.size = got;
  input.pos = 0;
  return true;
}

bool read_payload(void *destination, uint64_t n) {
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
    if (input.pos == input.size && file_unread != 0 && !refill_input()) return false;
    if (input.pos < input.size || window_was_full) {
      window.size = window_fill;
      window.pos = 0;
      size_t result = ZSTD_decompressStream(decompression_context, &window, &input);
      window_was_full = window.pos == window_fill;
      window_fill = PAYLOAD_WINDOW_BYTES;
      if (ZSTD_isError(result)) {
        report_error(PAYLOAD_MESSAGE_UNDECODABLE);
        return false;
      }
      window.size = window.pos;
      window.pos = 0;
      continue;
    }
    /* No input left and the decoder has delivered all it had. */
    report_error(PAYLOAD_MESSAGE_UNDECODABLE);
    return false;
  }
  return true;
}

void close_payload_reader(void) {
  ZSTD_freeDCtx(decompression_context);
  decompression_context = NULL;
  free(window.dst);
  window.dst = NULL;
  free(file_piece);
  file_piece = NULL;
  if (reading_file) close_payload_file();
  reading_file = false;
}
