/* The payload that the executable carries in its read-only data, read in place and never
 * copied. The image locator (payload/container_format.h) says where the payload's header
 * lies: `vornix-onefile build` writes it into the kit's prebuilt launcher image; the
 * object that cmake/VornixPayload.cmake assembles defines it for the executables that this
 * tree links with a payload. */
#ifndef VORNIX_PAYLOAD_EMBEDDED_PAYLOAD_H
#define VORNIX_PAYLOAD_EMBEDDED_PAYLOAD_H

#include <stdbool.h>
#include <stdint.h>

#include "payload/container_format.h"

#ifdef __cplusplus
extern "C" {
#endif

struct payload_image_locator {
  char marker[PAYLOAD_LOCATOR_MARKER_LENGTH];
  uint32_t header_rva;
  uint32_t reserved;
};
extern const struct payload_image_locator payload_image_locator;

/* The payload's header (marker and declared length), or NULL when the image has none. */
const unsigned char *embedded_payload_header(void);

/* "WUZ", then the compressed stream. */
#define payload_data (embedded_payload_header() + PAYLOAD_HEADER_BYTES)
/* Bytes after the magic that the stream reader may consume. */
#define payload_declared_length \
  (*(const uint64_t *)(embedded_payload_header() + PAYLOAD_LOCATOR_MARKER_LENGTH))

/* Prints "Error, couldn't find attached data header." and returns false unless the image
 * carries a payload that begins with the magic. */
bool check_payload_magic(void);

#ifdef __cplusplus
}
#endif

#endif
