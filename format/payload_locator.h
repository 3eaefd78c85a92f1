/* How an executable finds its payload: in its read-only data, read in place and never
 * copied, or after the image's last section (a payload too large for the image), read from
 * the executable's own file. `vornix-onefile build` writes the payload's header and fills
 * the image locator of the kit's prebuilt launcher image; the object that
 * tests/payload/PayloadExecutable.cmake assembles does both for the test probes.
 *
 * The payload's header, just before the payload ("WUZ" + stream, format/container.h):
 *   0   16 bytes  marker "VornixOnefilePld"
 *   16  8 bytes   the declared input length (little-endian): bytes after the magic that
 *                 the reader may consume
 * It lies in a read-only section of the image, or after the image's last section.
 *
 * The image locator, in the launcher's read-only data:
 *   0   16 bytes  marker "VornixOnefileLoc"
 *   16  4 bytes   the header's address relative to the image base (little-endian), when
 *                 the payload lies in a section of the image; 0 otherwise. Relative, so the
 *                 packer writes it into a linked image without a base relocation.
 *   20  4 bytes   the locator's version (little-endian): PAYLOAD_LOCATOR_VERSION, 1, in
 *                 images that also read the field below; 0 in images made before it
 *                 existed, whose locator ends here. Every later layout keeps the marker
 *                 and this field where they are, so that any reader finds the version.
 *   24  8 bytes   the header's file offset (little-endian), when the payload lies after the
 *                 image's last section, outside the image; 0 otherwise
 * An image with neither address carries no payload. The launcher reads its locator's
 * version first and ends with PAYLOAD_MESSAGE_UNKNOWN_FORMAT on one above its own; `build`
 * refuses a kit whose locator has such a version.
 *
 * Plain C, shared by the launcher and the host packer. */
#ifndef VORNIX_FORMAT_PAYLOAD_LOCATOR_H
#define VORNIX_FORMAT_PAYLOAD_LOCATOR_H

#include <stdint.h>

#include "format/container.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PAYLOAD_LOCATOR_MARKER "VornixOnefilePld"
#define PAYLOAD_LOCATOR_MARKER_LENGTH 16
#define PAYLOAD_HEADER_BYTES (PAYLOAD_LOCATOR_MARKER_LENGTH + 8)

#define PAYLOAD_IMAGE_LOCATOR_MARKER "VornixOnefileLoc"
#define PAYLOAD_IMAGE_LOCATOR_RVA_OFFSET 16
#define PAYLOAD_IMAGE_LOCATOR_VERSION_OFFSET 20
#define PAYLOAD_IMAGE_LOCATOR_FILE_OFFSET 24
#define PAYLOAD_IMAGE_LOCATOR_BYTES 32
/* The version this tree writes and reads; the first that holds the file offset. */
#define PAYLOAD_LOCATOR_VERSION 1

struct payload_image_locator {
  char marker[PAYLOAD_LOCATOR_MARKER_LENGTH];
  uint32_t header_rva;
  uint32_t version;
  uint64_t header_file_offset;
};
extern const struct payload_image_locator payload_image_locator;

#ifdef __cplusplus
}
#endif

#endif
