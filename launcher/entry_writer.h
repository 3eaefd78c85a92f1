/* The writing side of the parent's extraction: files are created, written and closed on
 * threads of their own while the main thread decodes the entries that follow.
 *
 * The main thread fills slots in payload order (an entry's target path and size, then its
 * bytes in chunks, then one marker: the end, or the point where it stopped) and queues
 * them; the writer takes them in the same order, creates each file, writes its chunks and
 * hands the finished file to a small pool that closes it, so that a slow close (an
 * anti-virus filter scans a file when it is closed) holds up neither writing nor decoding.
 * The queue is bounded: ENTRY_SLOTS chunks of PAYLOAD_COPY_CHUNK_BYTES, and at most
 * PENDING_CLOSES files waiting for a closer.
 *
 * The writer stops at its first failure (its message printed), at an interrupt (before its
 * next file or write), or at the main thread's marker; the main thread stops queueing once
 * the writer has stopped. Every file is closed before finish_entry_writer returns. */
#ifndef VORNIX_LAUNCHER_ENTRY_WRITER_H
#define VORNIX_LAUNCHER_ENTRY_WRITER_H

#include <stdbool.h>
#include <stdint.h>
#include <windows.h>

#include "format/container.h"

#ifdef __cplusplus
extern "C" {
#endif

enum entry_slot_kind {
  /* An entry's target path and size: the writer creates its file. */
  SLOT_FILE,
  /* The next chunk of the current entry's bytes. */
  SLOT_DATA,
  /* The end marker: every entry has been queued. */
  SLOT_END,
  /* The main thread stopped here (a failure, or an interrupt): nothing follows. */
  SLOT_STOP,
};

struct entry_slot {
  enum entry_slot_kind kind;
  /* SLOT_FILE: the entry's size; SLOT_DATA: the chunk's length. */
  uint64_t length;
  union {
    wchar_t path[PAYLOAD_TARGET_PATH_UNITS];
    unsigned char data[PAYLOAD_COPY_CHUNK_BYTES];
  };
};

enum writer_outcome {
  /* Every entry up to the end marker is written and closed. */
  WRITER_REACHED_END,
  /* Every entry before the main thread's stop is written and closed. */
  WRITER_REACHED_STOP,
  /* The writer failed (its message printed) or was interrupted first. */
  WRITER_STOPPED,
};

/* Starts the writer and its closers. False, with "Error, couldn't allocate memory.", when
 * a thread cannot be had; nothing is left running then. */
bool start_entry_writer(void);
/* The next slot for the main thread to fill, or NULL once the writer has stopped. When
 * every slot is queued, waits until half of them are free. */
struct entry_slot *claim_entry_slot(void);
/* Hands the slot just claimed and filled to the writer. */
void queue_entry_slot(void);
/* Waits until the writer has stopped and every file is closed (the main thread queued its
 * last slot, an end or a stop marker, or claim_entry_slot gave NULL). */
enum writer_outcome finish_entry_writer(void);

#ifdef __cplusplus
}
#endif

#endif
