/* The writing side of the parent's extraction: files are created, written and closed on
 * threads of their own while the main thread decodes the entries that follow.
 *
 * ENTRY_WRITERS writers share the entries, one whole entry each, so that one file is created
 * while another is written: under Wine every creation is a round trip to its server, and
 * one writer alone spends most of its time waiting for the answers. Each writer has a queue
 * of its own; the main thread gives each entry to the writer with the least still to write
 * and fills its queue (the entry's target path, size and number, then its bytes in
 * chunks); at the end every writer gets one marker: the end, or the point where the main
 * thread stopped. A writer hands each finished file to a
 * small pool that closes it, so that a slow close (an anti-virus filter scans a file when
 * it is closed) holds up neither writing nor decoding. The queues are bounded:
 * ENTRY_SLOTS chunks of PAYLOAD_COPY_CHUNK_BYTES each, and at most PENDING_CLOSES files
 * waiting for a closer.
 *
 * Between writers the order of the writes is not fixed. An entry whose file must come after
 * the earlier ones (entry_overlap.h) waits for await_entry_writers first. A writer stops at
 * its first failure, its report held, or at an interrupt (before its next file or write);
 * once one has stopped the others write only what comes before its entry, and the main
 * thread stops queueing. Of all the failures, the first in payload order is the one
 * printed, as when one writer wrote everything in turn. Every file is closed before
 * finish_entry_writers returns. */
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
  /* An entry's target path, size and number: the writer creates its file. */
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
  /* SLOT_FILE: the entry's place in the payload, from 0. */
  uint64_t entry;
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
  /* A writer failed (the first failure's message printed) or was interrupted first. */
  WRITER_STOPPED,
};

/* Starts the writers and the first closer. False, with "Error, couldn't allocate
 * memory.", when a thread cannot be had; nothing is left running then. */
bool start_entry_writers(void);
/* The slot for the next entry's file, in the queue of the writer with the least to write;
 * NULL once a writer has stopped. When that queue is full, waits until half of it is free. */
struct entry_slot *claim_file_slot(void);
/* The next slot for the entry whose file slot was claimed last (its bytes), in the same
 * queue; NULL once a writer has stopped. */
struct entry_slot *claim_entry_slot(void);
/* Hands the slot just claimed and filled to its writer. */
void queue_entry_slot(void);
/* Waits until every entry queued so far is written; false once a writer has stopped. */
bool await_entry_writers(void);
/* Gives every writer still running its marker (the end, or stopped), waits until all have
 * stopped and every file is closed, and prints the first failure in payload order, if any
 * writer failed. The calling thread must not hold its reports. */
enum writer_outcome finish_entry_writers(bool reached_end);

#ifdef __cplusplus
}
#endif

#endif
