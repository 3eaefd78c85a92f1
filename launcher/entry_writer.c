#include "launcher/entry_writer.h"

#include <wchar.h>

#include "diagnostics/fatal.h"
#include "launcher/extraction_cache.h"
#include "launcher/launcher_state.h"
#include "paths/directory_creation.h"
#include "paths/path_buffer.h"

/* Chunks between decoding and writing: 512 KiB, enough to carry the decoder over the
 * creation of many small files and the writer over the decoding of a large one. The
 * parent's private memory must stay under 24 MiB, of which the decoder takes about 17. */
#define ENTRY_SLOTS 16
/* The main thread, finding every slot queued, sleeps until the writer has emptied half of
 * them: it is woken once per half a queue, not once per chunk, and each thread gets a run
 * of work between two switches (the writer still has half a queue when the decoder
 * resumes). */
#define SLOTS_QUEUED_TO_RESUME (ENTRY_SLOTS / 2)
/* Closes under way at once, and files that may wait for one. On Windows an anti-virus
 * filter scans a written file in its close, 1 to 10 ms each, several files at a time.
 * One closer keeps up with closes that cost nothing; a file that finds more files
 * waiting than closers idle starts another, up to CLOSER_THREADS: eight keep up with
 * the writer's two files a millisecond at 2 ms a close, and more cost scheduling for
 * little. */
#define CLOSER_THREADS 8
#define PENDING_CLOSES 64
/* The writer creates directories and formats messages; a closer only closes. Reserved,
 * not committed: the pages are used as the stack grows. */
#define WRITER_STACK_BYTES (1024 * 1024)
#define CLOSER_STACK_BYTES (64 * 1024)
/* What a thread keeps of its stack below its first frame when it gives back the rest. */
#define STACK_KEPT_BYTES (16 * 1024)
#define STACK_PAGE_BYTES 4096

#define LONG_TARGET_PATH_UNITS (PAYLOAD_TARGET_PATH_UNITS + LONG_FORM_EXTRA_UNITS)

static struct entry_slot slots[ENTRY_SLOTS];
/* Guards queued_slots and writer_stopped; the indices belong to one side each. */
static SRWLOCK slot_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE slot_queued = CONDITION_VARIABLE_INIT;
static CONDITION_VARIABLE slot_freed = CONDITION_VARIABLE_INIT;
static unsigned queued_slots;
static bool writer_stopped;
static unsigned fill_index;
static unsigned write_index;
static enum writer_outcome outcome;
static HANDLE writer_thread;

static HANDLE pending_closes[PENDING_CLOSES];
static SRWLOCK close_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE close_queued = CONDITION_VARIABLE_INIT;
static CONDITION_VARIABLE close_taken = CONDITION_VARIABLE_INIT;
static unsigned pending_count;
static unsigned pending_first;
static unsigned idle_closers;
static bool closing_ends;
/* Started by start_entry_writer (the first) and the writer (the others); read once the
 * writer has ended. */
static HANDLE closer_threads[CLOSER_THREADS];
static DWORD closer_count;

/* Threads of the pool and the writer that have begun to run, under slot_lock. */
static unsigned running_threads;
static CONDITION_VARIABLE thread_running = CONDITION_VARIABLE_INIT;

static void note_thread_running(void) {
  AcquireSRWLockExclusive(&slot_lock);
  ++running_threads;
  WakeAllConditionVariable(&thread_running);
  ReleaseSRWLockExclusive(&slot_lock);
}

/* Wine commits about 1 MiB of every thread's stack and touches it at the thread's start,
 * whatever the reservation asks for (measured: 0.96 MiB of private memory per thread);
 * Windows commits the pages as the stack grows into them. A thread of the pool gives back
 * the pages below its first frame, as far as it ever needs, at its start: their contents
 * are dropped, they stay the thread's, and a deeper call gets them again. On Windows the
 * range is empty or untouched. */
static void give_back_unused_stack(void) {
  volatile char frame = 0;
  uintptr_t kept = ((uintptr_t)&frame - STACK_KEPT_BYTES) & ~(uintptr_t)(STACK_PAGE_BYTES - 1);
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery((const void *)&frame, &region, sizeof region) == 0) return;
  /* From the stack's lowest page up to the writable pages that reach the kept part. */
  uintptr_t at = (uintptr_t)region.AllocationBase;
  while (at < kept && VirtualQuery((const void *)at, &region, sizeof region) != 0) {
    uintptr_t end = at + region.RegionSize;
    if (end >= kept && region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE) {
      VirtualAlloc((void *)at, kept - at, MEM_RESET, PAGE_READWRITE);
      return;
    }
    at = end;
  }
}

static void close_extracted_file(HANDLE file) {
#ifdef VORNIX_BENCH_CLOSE_DELAY_MS
  /* Benchmark builds only (bench/README.md): an anti-virus filter that scans every file in
   * its close, the file held open meanwhile. Never defined in the launcher users get. */
  Sleep(VORNIX_BENCH_CLOSE_DELAY_MS);
#endif
  CloseHandle(file);
}

static DWORD WINAPI close_files(void *unused) {
  (void)unused;
  note_thread_running();
  give_back_unused_stack();
  for (;;) {
    AcquireSRWLockExclusive(&close_lock);
    ++idle_closers;
    while (pending_count == 0 && !closing_ends) SleepConditionVariableSRW(&close_queued, &close_lock, INFINITE, 0);
    --idle_closers;
    if (pending_count == 0) {
      ReleaseSRWLockExclusive(&close_lock);
      return 0;
    }
    HANDLE file = pending_closes[pending_first];
    pending_first = (pending_first + 1) % PENDING_CLOSES;
    --pending_count;
    WakeConditionVariable(&close_taken);
    ReleaseSRWLockExclusive(&close_lock);
    close_extracted_file(file);
  }
}

static bool start_closer(void) {
  HANDLE closer = CreateThread(NULL, CLOSER_STACK_BYTES, close_files, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
  if (closer == NULL) return false;
  closer_threads[closer_count++] = closer;
  return true;
}

/* Waits only while every closer is busy and PENDING_CLOSES files wait. A closer that
 * cannot be started leaves the work to those that run. */
static void close_later(HANDLE file) {
  AcquireSRWLockExclusive(&close_lock);
  while (pending_count == PENDING_CLOSES) SleepConditionVariableSRW(&close_taken, &close_lock, INFINITE, 0);
  pending_closes[(pending_first + pending_count) % PENDING_CLOSES] = file;
  ++pending_count;
  bool another = pending_count > idle_closers && closer_count < CLOSER_THREADS;
  WakeConditionVariable(&close_queued);
  ReleaseSRWLockExclusive(&close_lock);
  if (another) start_closer();
}

/* Every file handed over is closed when this returns. */
static void finish_closing(void) {
  AcquireSRWLockExclusive(&close_lock);
  closing_ends = true;
  WakeAllConditionVariable(&close_queued);
  ReleaseSRWLockExclusive(&close_lock);
  for (DWORD i = 0; i < closer_count; ++i) {
    WaitForSingleObject(closer_threads[i], INFINITE);
    CloseHandle(closer_threads[i]);
  }
  closer_count = 0;
}

static struct entry_slot *take_slot(void) {
  AcquireSRWLockExclusive(&slot_lock);
  while (queued_slots == 0) SleepConditionVariableSRW(&slot_queued, &slot_lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&slot_lock);
  return &slots[write_index];
}

static void free_slot(void) {
  write_index = (write_index + 1) % ENTRY_SLOTS;
  AcquireSRWLockExclusive(&slot_lock);
  if (--queued_slots == SLOTS_QUEUED_TO_RESUME) WakeConditionVariable(&slot_freed);
  ReleaseSRWLockExclusive(&slot_lock);
}

/* A write may move fewer bytes than asked (on a nearly full disk the first one does, and
 * only the next fails with the system's reason), so the rest is written again until all is
 * out. A write that moves nothing without an error would loop for ever: a write fault. */
static bool write_chunk(HANDLE file, const unsigned char *rest, DWORD length) {
  while (length != 0) {
    DWORD written = 0;
    if (!WriteFile(file, rest, length, &written, NULL)) {
      report_system_error("Error, couldn't unpack file to target path.", GetLastError());
      return false;
    }
    if (written == 0 || written > length) {
      report_system_error("Error, couldn't unpack file to target path.", ERROR_WRITE_FAULT);
      return false;
    }
    rest += written;
    length -= written;
  }
  return true;
}

/* Files are created through the "\\?\" form, so that no entry's path meets the 260-unit
 * limit of a Windows without long paths; the message names the path as the user knows it.
 *
 * A file is made new, and only a name that is there already (a later entry of the same
 * name) is opened to be replaced. The result is the same as replacing every time, but
 * under Wine replacing truncates the new file, and on ext4 a file truncated to nothing is
 * written to the disk when it is closed (the safeguard for programs that rewrite a file in
 * place): every close would wait for its own write, and deleting the file later for the
 * disk to free its blocks. */
static HANDLE create_entry_file(const wchar_t *target_path) {
  static wchar_t long_target_path[LONG_TARGET_PATH_UNITS];
  create_parent_directories(target_path);
  copy_long_form(long_target_path, target_path, LONG_TARGET_PATH_UNITS);
  HANDLE file = CreateFileW(long_target_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_NEW, 0, NULL);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    file = CreateFileW(long_target_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
  }
  if (file == INVALID_HANDLE_VALUE) report_open_error(target_path);
  return file;
}

/* The entry whose file is open: its name for the completion record, its size, and what
 * is still to come. */
static struct {
  HANDLE file;
  wchar_t name[PAYLOAD_NAME_BUFFER_UNITS];
  uint64_t size;
  uint64_t remaining;
} entry = {INVALID_HANDLE_VALUE, L"", 0, 0};

/* The entry's last byte is out: its file goes to a closer, its line to the record. */
static bool finish_entry(void) {
  close_later(entry.file);
  entry.file = INVALID_HANDLE_VALUE;
  return note_extracted_entry(entry.name, entry.size);
}

static bool write_slot(const struct entry_slot *slot) {
  /* Asked to stop: no further file and no further write; the interrupt cleans up. */
  if (InterlockedCompareExchange(&run_interrupted, 0, 0) != 0) return false;
  if (slot->kind == SLOT_FILE) {
    entry.file = create_entry_file(slot->path);
    if (entry.file == INVALID_HANDLE_VALUE) return false;
    /* The target path is the extraction directory, a backslash and the name. */
    copy_bounded(entry.name, slot->path + wcslen(extraction_directory) + 1, PAYLOAD_NAME_BUFFER_UNITS);
    entry.size = entry.remaining = slot->length;
  } else {
    if (!write_chunk(entry.file, slot->data, (DWORD)slot->length)) return false;
    entry.remaining -= slot->length;
  }
  return entry.remaining != 0 || finish_entry();
}

static DWORD WINAPI write_entries(void *unused) {
  (void)unused;
  note_thread_running();
  give_back_unused_stack();
  for (;;) {
    const struct entry_slot *slot = take_slot();
    if (slot->kind == SLOT_END || slot->kind == SLOT_STOP) {
      outcome = slot->kind == SLOT_END ? WRITER_REACHED_END : WRITER_REACHED_STOP;
      break;
    }
    if (!write_slot(slot)) {
      outcome = WRITER_STOPPED;
      break;
    }
    free_slot();
  }
  if (entry.file != INVALID_HANDLE_VALUE) close_later(entry.file);
  entry.file = INVALID_HANDLE_VALUE;
  AcquireSRWLockExclusive(&slot_lock);
  writer_stopped = true;
  WakeConditionVariable(&slot_freed);
  ReleaseSRWLockExclusive(&slot_lock);
  return 0;
}

bool start_entry_writer(void) {
  if (start_closer()) {
    writer_thread = CreateThread(NULL, WRITER_STACK_BYTES, write_entries, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
  }
  if (writer_thread == NULL) {
    finish_closing();
    report_error("Error, couldn't allocate memory.");
    return false;
  }
  /* A new thread takes the loader's lock before its first instruction, to tell the loaded
   * libraries of itself. The session window's thread, started next, holds that lock while
   * it loads the window libraries: tens of milliseconds under Wine, which a writer still
   * starting would spend waiting while the queue fills. */
  AcquireSRWLockExclusive(&slot_lock);
  while (running_threads < 2) SleepConditionVariableSRW(&thread_running, &slot_lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&slot_lock);
  return true;
}

struct entry_slot *claim_entry_slot(void) {
  AcquireSRWLockExclusive(&slot_lock);
  if (queued_slots == ENTRY_SLOTS) {
    while (queued_slots > SLOTS_QUEUED_TO_RESUME && !writer_stopped) {
      SleepConditionVariableSRW(&slot_freed, &slot_lock, INFINITE, 0);
    }
  }
  bool stopped = writer_stopped;
  ReleaseSRWLockExclusive(&slot_lock);
  return stopped ? NULL : &slots[fill_index];
}

void queue_entry_slot(void) {
  fill_index = (fill_index + 1) % ENTRY_SLOTS;
  AcquireSRWLockExclusive(&slot_lock);
  ++queued_slots;
  WakeConditionVariable(&slot_queued);
  ReleaseSRWLockExclusive(&slot_lock);
}

enum writer_outcome finish_entry_writer(void) {
  WaitForSingleObject(writer_thread, INFINITE);
  CloseHandle(writer_thread);
  writer_thread = NULL;
  finish_closing();
  return outcome;
}
