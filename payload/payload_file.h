/* The executable's own file, for a payload that lies after the image: opened once, read
 * forward in pieces, closed with the reader. The reader's only contact with the system's
 * file calls, so that the reader itself builds for the host too (its fuzz target). */
#ifndef VORNIX_PAYLOAD_PAYLOAD_FILE_H
#define VORNIX_PAYLOAD_PAYLOAD_FILE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the executable's file and places the read position at header_offset. False, its
 * message printed, when it cannot: "Error, couldn't read attached data." with the system's
 * reason, or "Error, couldn't find attached data header." for an offset past any file. */
bool open_payload_file(uint64_t header_offset);

/* Reads n bytes into buffer, fewer (*got) only at the file's end. False, with "Error,
 * couldn't read attached data." and the system's reason printed, when a read fails. */
bool read_payload_file(void *buffer, uint32_t n, uint32_t *got);

void close_payload_file(void);

#ifdef __cplusplus
}
#endif

#endif
