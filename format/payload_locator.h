/* The payload that the executable carries: in its read-only data, read in place and never
 * copied, or after the image's last section (a payload too large for the image), read from
 * the executable's own file. The image locator (format/container.h) says where the
 * payload's header lies: `vornix-onefile build` writes it into the kit's prebuilt launcher
 * image; the object that tests/payload/PayloadExecutable.cmake assembles defines it for the executables
 * that this tree links with a payload. */
#ifndef VORNIX_FORMAT_PAYLOAD_LOCATOR_H
#define VORNIX_FORMAT_PAYLOAD_LOCATOR_H

#include <stdbool.h>
#include <stdint.h>

#include "format/container.h"

#ifdef __cplusplus
extern "C" {
#endif

struct payload_image_locator {
  char marker[PAYLOAD_LOCATOR_MARKER_LENGTH];
  uint32_t header_rva;
  uint32_t layout;
  uint64_t header_file_offset;
};
extern const struct payload_image_locator payload_image_locator;

/* Prints "Error, couldn't find attached data header." and returns false unless the
 * executable carries a payload that begins with the magic. A payload after the image is
 * read from the executable's file, opened here: "Error, couldn't read attached data." with
 * the system's reason, and false, when it cannot be opened or read. */
bool check_payload_magic(void);

#ifdef __cplusplus
}
#endif

#endif
