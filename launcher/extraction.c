#include <stdint.h>
#include <wchar.h>

#include "diagnostics/fatal.h"
#include "launcher/entry_names.h"
#include "launcher/entry_overlap.h"
#include "launcher/entry_writer.h"
#include "launcher/extraction.h"
#include "launcher/extraction_cache.h"
#include "launcher/launcher_state.h"
#include "launcher/session_end.h"
#include "paths/path_buffer.h"
#include "format/container.h"
#include "payload/payload_reader.h"

#define TARGET_PATH_UNITS PAYLOAD_TARGET_PATH_UNITS

static wchar_t entry_name[PAYLOAD_NAME_BUFFER_UNITS];
static wchar_t target_path[TARGET_PATH_UNITS];
static wchar_t library_path[LIBRARY_PATH_UNITS];
/* Parent: the first entry's name, once known; whether extract_payload read the payload. */
static wchar_t first_entry_name[PAYLOAD_NAME_BUFFER_UNITS];
static bool payload_extracted;

/* What reading an entry's name, or building its target path, came to. ENTRY_BEYOND_BOUNDS:
 * a name or a path longer than its buffer, which no sound payload holds: the process ends
 * through an abort (in the parent once every entry before it is written). */
enum entry_step { ENTRY_READ, ENTRY_END, ENTRY_FAILED, ENTRY_BEYOND_BOUNDS };

/* Reads one name into entry_name. */
static enum entry_step read_entry_name(void) {
  size_t length = 0;
  do {
    if (length == PAYLOAD_NAME_BUFFER_UNITS) return ENTRY_BEYOND_BOUNDS;
    if (!read_payload(&entry_name[length], sizeof(wchar_t))) return ENTRY_FAILED;
  } while (entry_name[length++] != PAYLOAD_END_MARKER);
  return length > 1 ? ENTRY_READ : ENTRY_END;
}

/* Fills target_path for the entry just read. Checked before anything is written for the
 * entry, and by the child before it loads the first entry: a name that leaves the
 * directory is never used. */
static enum entry_step compute_target_path(void) {
  if (!entry_name_is_safe(entry_name)) {
    report_error(ENTRY_MESSAGE_UNSAFE_NAME);
    return ENTRY_FAILED;
  }
  if (wcslen(extraction_directory) + 1 + wcslen(entry_name) >= TARGET_PATH_UNITS) return ENTRY_BEYOND_BOUNDS;
  copy_bounded(target_path, extraction_directory, TARGET_PATH_UNITS);
  append_bounded(target_path, L"\\", TARGET_PATH_UNITS);
  append_bounded(target_path, entry_name, TARGET_PATH_UNITS);
  return ENTRY_READ;
}

/* The keys of the entries queued so far, and how many there are. */
static struct entry_keys queued_keys;
static uint64_t queued_entries;
static first_entry_known *first_entry_hook;

/* Queues the entry just read: its target path, size and number, then its bytes chunk by
 * chunk, and lists it for the cache record. An entry that may meet an earlier one on disk
 * waits until the earlier ones are written. ENTRY_END once a writer has stopped (it
 * failed, or was interrupted). */
static enum entry_step queue_entry(void) {
  enum entry_step step = compute_target_path();
  if (step != ENTRY_READ) return step;
  if (queued_entries == 0 && first_entry_hook != NULL) first_entry_hook(entry_name);
  if (entry_may_meet_earlier(&queued_keys, entry_name) && !await_entry_writers()) return ENTRY_END;
  struct entry_slot *slot = claim_file_slot();
  if (slot == NULL) return ENTRY_END;
  uint64_t size;
  if (!read_payload(&size, PAYLOAD_SIZE_FIELD_BYTES)) return ENTRY_FAILED;
  slot->kind = SLOT_FILE;
  slot->length = size;
  slot->entry = queued_entries++;
  copy_bounded(slot->path, target_path, TARGET_PATH_UNITS);
  queue_entry_slot();
  for (uint64_t remaining = size; remaining != 0;) {
    /* Asked to stop: nothing more is decoded. */
    if (InterlockedCompareExchange(&run_interrupted, 0, 0) != 0) return ENTRY_FAILED;
    slot = claim_entry_slot();
    if (slot == NULL) return ENTRY_END;
    uint64_t chunk = remaining > PAYLOAD_COPY_CHUNK_BYTES ? PAYLOAD_COPY_CHUNK_BYTES : remaining;
    if (!read_payload(slot->data, chunk)) return ENTRY_FAILED;
    slot->kind = SLOT_DATA;
    slot->length = chunk;
    queue_entry_slot();
    remaining -= chunk;
  }
  return note_extracted_entry(entry_name, size) ? ENTRY_READ : ENTRY_FAILED;
}

/* Decodes every entry into the writers' queues, then the marker where decoding ended. The
 * decoder runs ahead of the writers, so its failure is reported only once they have
 * written every entry before it: a failure that a writer meets first is the one the user
 * sees, as when one thread did everything in payload order. */
static bool decode_entries(void) {
  static struct held_report decoder_report;
  hold_reports(&decoder_report);
  enum entry_step step = ENTRY_READ;
  while (step == ENTRY_READ) {
    step = read_entry_name();
    if (step == ENTRY_READ && first_entry_name[0] == L'\0') {
      copy_bounded(first_entry_name, entry_name, PAYLOAD_NAME_BUFFER_UNITS);
    }
    if (step == ENTRY_READ) step = queue_entry();
  }
  stop_holding_reports();
  forget_entry_keys(&queued_keys);
  enum writer_outcome outcome = finish_entry_writers(step == ENTRY_END);
  if (outcome != WRITER_REACHED_STOP) {
    drop_held_report(&decoder_report);
    return outcome == WRITER_REACHED_END;
  }
  if (step == ENTRY_BEYOND_BOUNDS) fatal_abort();
  release_held_report(&decoder_report);
  return false;
}

bool extract_payload(first_entry_known *on_first_entry) {
  AcquireSRWLockExclusive(&extraction_lock);
  first_entry_hook = on_first_entry;
  payload_extracted = true;
  bool extracted = false;
  if (start_entry_writers()) {
    /* The window comes up while the first entries are written, rather than before them:
     * creating it loads the window libraries, which takes longer than decoding the first
     * megabytes (tens of milliseconds under Wine). */
    start_session_window();
    extracted = decode_entries();
  }
  close_payload_reader();
  ReleaseSRWLockExclusive(&extraction_lock);
  return extracted;
}

/* Without a first record the child has nothing to run, and it must never go on to the
 * parent's steps, which would start a further child. */
const wchar_t *find_application_library(void) {
  /* A parent that has read the first name (a start from its cache) decodes nothing again. */
  enum entry_step step = ENTRY_READ;
  if (first_entry_name[0] != L'\0') {
    copy_bounded(entry_name, first_entry_name, PAYLOAD_NAME_BUFFER_UNITS);
  } else {
    step = read_entry_name();
  }
  if (step == ENTRY_END) report_error(PAYLOAD_MESSAGE_NO_APPLICATION);
  if (step == ENTRY_READ) step = compute_target_path();
  if (step == ENTRY_BEYOND_BOUNDS) fatal_abort();
  if (step != ENTRY_READ) return NULL;
  copy_bounded(library_path, target_path, LIBRARY_PATH_UNITS);
  return library_path;
}

/* A run that unpacked nothing (it uses a cache) reads the name from the payload: only as far
 * as the first name, then the reader is closed. */
const wchar_t *application_entry_name(void) {
  if (first_entry_name[0] != L'\0') return first_entry_name;
  enum entry_step step = ENTRY_END;
  if (!payload_extracted) {
    if (!open_payload()) return NULL;
    step = read_entry_name();
    close_payload_reader();
  }
  if (step == ENTRY_END) report_error(PAYLOAD_MESSAGE_NO_APPLICATION);
  if (step == ENTRY_BEYOND_BOUNDS) fatal_abort();
  if (step != ENTRY_READ) return NULL;
  if (!entry_name_is_safe(entry_name)) {
    report_error(ENTRY_MESSAGE_UNSAFE_NAME);
    return NULL;
  }
  copy_bounded(first_entry_name, entry_name, PAYLOAD_NAME_BUFFER_UNITS);
  return first_entry_name;
}
