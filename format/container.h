/* The payload container: the bytes that the launcher carries and the packer writes.
 *
 * Embedded layout (offsets from the first byte of the payload array):
 *   0      3 bytes   magic "WUZ"
 *   3      F bytes   one Zstandard frame (RFC 8878); further frames and skippable
 *                    frames decode as one continuous stream
 *   3 + F  ...       trailing bytes inside the declared input length; never read
 *
 * Decompressed container: records, then the end marker. No header, no count, no
 * padding, no checksum of its own.
 *   name   n UTF-16LE units (1 <= n <= 1023), then one 0x0000 unit;
 *          relative path, components separated by '\'
 *   size   unsigned 64-bit little-endian byte count
 *   data   size bytes
 *   end    one 0x0000 unit where the next name would begin
 * The first record is the application: a library (a DLL exporting run_code) that the
 * launcher's child loads, or, when its name ends in PAYLOAD_PROGRAM_SUFFIX (ASCII letters in
 * any case), a 64-bit program (PE32+ x86-64, no DLL flag) that the launcher starts as its
 * child.
 *
 * Version: CONTAINER_FORMAT_VERSION. The container has no field for it and no room for one:
 * it begins with the magic and the frame, and a field there would move the bytes of every
 * payload made so far. The magic tells the version: "WUZ" is version 1, and a later layout
 * takes a magic of its own, which no reader of this one mistakes for it. A built executable
 * reaches its payload through the payload locator (format/payload_locator.h), which carries
 * a version of its own.
 *
 * Plain C, shared by the launcher and the host packer. */
#ifndef VORNIX_FORMAT_CONTAINER_H
#define VORNIX_FORMAT_CONTAINER_H

#define CONTAINER_FORMAT_VERSION 1
#define PAYLOAD_MAGIC "WUZ"
#define PAYLOAD_MAGIC_LENGTH 3

/* The ending of a first record's name that makes it a program rather than a library. */
#define PAYLOAD_PROGRAM_SUFFIX ".exe"

/* A name holds at most this many code units; the launcher's name buffer adds the terminator. */
#define PAYLOAD_NAME_MAX_UNITS 1023
#define PAYLOAD_NAME_BUFFER_UNITS (PAYLOAD_NAME_MAX_UNITS + 1)
#define PAYLOAD_NAME_SEPARATOR 0x005C
#define PAYLOAD_END_MARKER 0x0000
#define PAYLOAD_SIZE_FIELD_BYTES 8

/* Extraction directory, '\' and name must fit a path buffer of this many units, terminator included. */
#define PAYLOAD_TARGET_PATH_UNITS 4096

/* Decompressed bytes pass through a window of this size, refilled only once drained: the
 * launcher's reader and the packer's, which counts decoder calls as the launcher makes them. */
#define PAYLOAD_WINDOW_BYTES 131072
/* A record's data moves to its file in pieces of this size, independent of the window. */
#define PAYLOAD_COPY_CHUNK_BYTES 32768

/* The launcher's decoder keeps zstd's default limit: frame windows up to 2^27 bytes. */
#define PAYLOAD_MAX_WINDOW_LOG 27

/* What the launcher prints when it meets a bad payload; the packer's verify reports the same. */
#define PAYLOAD_MESSAGE_NO_HEADER "Error, couldn't find attached data header."
#define PAYLOAD_MESSAGE_UNDECODABLE "Error, couldn't decode attached data."
/* A container without records leaves the child nothing to run. */
#define PAYLOAD_MESSAGE_NO_APPLICATION "Error, attached data holds no application library."

/* What the launcher prints when it cannot read the payload that lies after its image from
 * its own file (with the system's reason). */
#define PAYLOAD_MESSAGE_UNREADABLE "Error, couldn't read attached data."
/* What the launcher prints when its payload locator has a version it does not read. */
#define PAYLOAD_MESSAGE_UNKNOWN_FORMAT "Error, attached data has a format version this launcher does not read."

#endif
