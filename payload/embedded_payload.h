/* The payload that the executable carries in its read-only data. Both symbols are
 * defined at link time by the object that embeds the payload file (see
 * cmake/VornixPayload.cmake); the launcher reads them in place and never copies them. */
#ifndef VORNIX_PAYLOAD_EMBEDDED_PAYLOAD_H
#define VORNIX_PAYLOAD_EMBEDDED_PAYLOAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "WUZ", then the compressed stream. */
extern const unsigned char payload_data[];
/* Bytes after the magic that the stream reader may consume. */
extern const uint64_t payload_declared_length;

/* Ends the process with "Error, couldn't find attached data header." unless the payload
 * begins with the magic. */
void check_payload_magic(void);

#ifdef __cplusplus
}
#endif

#endif
