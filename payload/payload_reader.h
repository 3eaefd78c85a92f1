/* The payload stream reader: the executable's compressed stream as a byte stream read
 * strictly forward, on demand. One reader per process, opened once (after
 * check_payload_magic), never rewound. A payload in the image is decoded in place; one after
 * the image is read from the executable's file in large sequential pieces.
 *
 * Decompressed bytes pass through one window of PAYLOAD_WINDOW_BYTES; small reads (a name's code
 * unit, a size field) are served from it by copying, so the decoder runs about once per
 * window however the reads are cut (the first time for a small part of it, which holds the
 * first name). Every failure prints its message and returns false;
 * the caller ends the run. */
#ifndef VORNIX_PAYLOAD_PAYLOAD_READER_H
#define VORNIX_PAYLOAD_PAYLOAD_READER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prints "Error, couldn't find attached data header." and returns false unless the
 * executable carries a payload that begins with the magic. A payload after the image is
 * read from the executable's file, opened here: "Error, couldn't read attached data." with
 * the system's reason, and false, when it cannot be opened or read. A payload locator of a
 * later version than this launcher's (format/payload_locator.h) ends with "Error, attached
 * data has a format version this launcher does not read." before anything is read. */
bool check_payload_magic(void);

/* check_payload_magic, then open_payload_reader: the payload ready to be read from its first
 * record, or false with the message of the step that failed printed. */
bool open_payload(void);

/* Allocates the window, the decoder context and, for a payload after the image, the input
 * piece ("Error, couldn't allocate memory." when any cannot be had), and points the input at
 * the bytes after the magic. */
bool open_payload_reader(void);

/* Copies exactly n further decompressed bytes to destination. There is no short read:
 * a decoder error, or a stream that ends before n bytes, prints "Error, couldn't decode
 * attached data." and returns false; a file read that fails, "Error, couldn't read attached
 * data." with the system's reason. */
bool read_payload(void *destination, uint64_t n);

/* Frees the decoder context, then the window and the input piece, and closes the file.
 * Nothing is read afterwards. */
void close_payload_reader(void);

#ifdef __cplusplus
}
#endif

#endif
