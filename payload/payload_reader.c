#include "payload/payload_reader.h"

#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "diagnostics/fatal.h"
#include "payload/container_format.h"
#include "payload/embedded_payload.h"

static ZSTD_DCtx *decompression_context;
static ZSTD_inBuffer input;
/* Between decoder calls, size holds the fill level and pos the read position. */
static ZSTD_outBuffer window;
/* The last decoder call filled the whole window, so the decoder may still hold output
 * that only a further call delivers, even with all input consumed. */
static int window_was_full;

/* The image's own first byte, defined by the linker. */
extern const unsigned char __ImageBase[];

const unsigned char *embedded_payload_header(void) {
  if (payload_image_locator.header_rva == 0) {
    return NULL;
  }
  return __ImageBase + payload_image_locator.header_rva;
}

bool check_payload_magic(void) {
  if (embedded_payload_header() == NULL ||
      memcmp(payload_data, PAYLOAD_MAGIC, PAYLOAD_MAGIC_LENGTH) != 0) {
    report_error(PAYLOAD_MESSAGE_NO_HEADER);
    return false;
  }
  return true;
}

bool open_payload_reader(void) {
  window.dst = malloc(PAYLOAD_WINDOW_BYTES);
  decompression_context = window.dst != NULL ? ZSTD_createDCtx() : NULL;
  if (decompression_context == NULL) {
    report_error("Error, couldn't allocate memory.");
    return false;
  }
  input.src = payload_data + PAYLOAD_MAGIC_LENGTH;
  input.size = (size_t)payload_declared_length;
  input.pos = 0;
  window.size = 0;
  window.pos = 0;
  window_was_full = 0;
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
    if (input.pos < input.size || window_was_full) {
      window.size = PAYLOAD_WINDOW_BYTES;
      window.pos = 0;
      size_t result = ZSTD_decompressStream(decompression_context, &window, &input);
      window_was_full = window.pos == PAYLOAD_WINDOW_BYTES;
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
}
