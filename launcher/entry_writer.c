#include "launcher/entry_writer.h"

#include <wchar.h>

#include "diagnostics/fatal.h"
#include "launcher/launcher_state.h"
#include "paths/directory_creation.h"
#include "paths/path_buffer.h"

/* Writers side by side: two keep the one server thread under Wine busy while each waits
 * for its answers (measured on the benchmark tree on two cores: the time to the
 * application about 15 % shorter); a third gained nothing there. */
#define ENTRY_WRITERS 2
/* Chunks between decoding and each writer: 512 KiB, enough to carry the decoder over the
 * creation of many small files and the writer over the decoding of a large one. The
 * parent's private memory must stay under 24 MiB, of which the decoder takes about 17. */
#define ENTRY_SLOTS 16
/* The main thread, finding a writer's slots all queued, sleeps until that writer has
 * emptied half of them: it is woken once per half a queue, not once per chunk, and each
 * thread gets a run of work between two switches (the writer still has half a queue when
 * the decoder resumes). */
#define SLOTS_QUEUED_TO_RESUME (ENTRY_SLOTS / 2)
/* Closes under way at once, and files that may wait for one. On Windows an anti-virus
 * filter scans a written file in its close, 1 to 10 ms each, several files at a time.
 * One closer keeps up with closes that cost nothing; a file that finds more files
 * waiting than closers idle starts another, up to CLOSER_THREADS: the two writers finish
 * four to five small files a millisecond under Wine, which at 2 ms a close keeps nine
 * closers busy; eight held the writers up (the benchmark's simulated scanner: 383 ms to
 * the application, 307 ms with sixteen). */
#define CLOSER_THREADS 16
#define PENDING_CLOSES 64
/* A writer creates directories and formats messages; a closer only closes. Reserved, not
 * committed: the pages are used as the stack grows. */
#define WRITER_STACK_BYTES (1024 * 1024)
#define CLOSER_STACK_BYTES (64 * 1024)
/* What a thread keeps of its stack below its first frame when it gives back the rest. */
#define STACK_KEPT_BYTES (16 * 1024)
#define STACK_PAGE_BYTES 4096

#define LONG_TARGET_PATH_UNITS (PAYLOAD_TARGET_PATH_UNITS + LONG_FORM_EXTRA_UNITS)

_Static_assert(ENTRY_WRITERS + 1 <= HELD_REPORT_THREADS, "the writers and the decoder hold their reports");

struct writer {
  struct entry_slot slots[ENTRY_SLOTS];
  CONDITION_VARIABLE slot_queued;
  /* Under slot_lock. */
  unsigned queued_slots;
  bool stopped;
  /* The main thread's. */
  unsigned fill_index;
  /* The writer's own, read by the main thread once the writer has ended. */
  unsigned write_index;
  HANDLE file;
  uint64_t entry;
  uint64_t remaining;
  /* It stopped at a failure or an interrupt, at entry; its report holds what it said. */
  bool failed;
  enum writer_outcome outcome;
  struct held_report report;
  wchar_t long_target_path[LONG_TARGET_PATH_UNITS];
  HANDLE thread;
};

static struct writer writers[ENTRY_WRITERS];
/* Guards every writer's queued_slots and stopped, and any_writer_stopped. */
static SRWLOCK slot_lock = SRWLOCK_INIT;
/* The main thread waits here for room, for the writers to catch up, or for a stop. */
static CONDITION_VARIABLE slot_freed = CONDITION_VARIABLE_INIT;
static bool any_writer_stopped;
/* The first entry in payload order at which a writer failed, or INT64_MAX. */
static volatile LONG64 first_failed_entry = INT64_MAX;
/* The main thread's: the writer next in turn, and the writer of the entry being queued. */
static unsigned next_writer;
static struct writer *filling;

static HANDLE pending_closes[PENDING_CLOSES];
static SRWLOCK close_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE close_queued = CONDITION_VARIABLE_INIT;
static CONDITION_VARIABLE close_taken = CONDITION_VARIABLE_INIT;
static unsigned pending_count;
static unsigned pending_first;
static unsigned idle_closers;
/* Closers between taking a file and the end of its close. */
static unsigned closing_now;
static bool closing_ends;
/* Taken under close_lock by whoever starts a closer; read once the writers have ended. A
 * closer that could not be started leaves its place empty. */
static HANDLE closer_threads[CLOSER_THREADS];
static DWORD closer_count;

/* Threads of the pool and the writers that have begun to run, under slot_lock. */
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
  AcquireSRWLockExclusive(&close_lock);
  for (;;) {
    ++idle_closers;
    while (pending_count == 0 && !closing_ends) SleepConditionVariableSRW(&close_queued, &close_lock, INFINITE, 0);
    --idle_closers;
    if (pending_count == 0) break;
    HANDLE file = pending_closes[pending_first];
    pending_first = (pending_first + 1) % PENDING_CLOSES;
    --pending_count;
    ++closing_now;
    WakeConditionVariable(&close_taken);
    ReleaseSRWLockExclusive(&close_lock);
    close_extracted_file(file);
    AcquireSRWLockExclusive(&close_lock);
    if (--closing_now == 0 && pending_count == 0) WakeAllConditionVariable(&close_taken);
  }
  ReleaseSRWLockExclusive(&close_lock);
  return 0;
}

static void start_closer(DWORD place) {
  closer_threads[place] =
      CreateThread(NULL, CLOSER_STACK_BYTES, close_files, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
}

/* Waits only while every closer is busy and PENDING_CLOSES files wait. A closer that
 * cannot be started leaves the work to those that run. */
static void close_later(HANDLE file) {
  AcquireSRWLockExclusive(&close_lock);
  while (pending_count == PENDING_CLOSES) SleepConditionVariableSRW(&close_taken, &close_lock, INFINITE, 0);
  pending_closes[(pending_first + pending_count) % PENDING_CLOSES] = file;
  ++pending_count;
  DWORD another = CLOSER_THREADS;
  if (pending_count > idle_closers && closer_count < CLOSER_THREADS) another = closer_count++;
  WakeConditionVariable(&close_queued);
  ReleaseSRWLockExclusive(&close_lock);
  if (another < CLOSER_THREADS) start_closer(another);
}

/* Every file handed over is closed when this returns. The closers end on their own: a
 * thread's end takes the loader's lock, which the session window's thread may hold for
 * tens of milliseconds while it loads the window libraries, and nothing waits for that. */
static void finish_closing(void) {
  AcquireSRWLockExclusive(&close_lock);
  closing_ends = true;
  WakeAllConditionVariable(&close_queued);
  while (pending_count != 0 || closing_now != 0) SleepConditionVariableSRW(&close_taken, &close_lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&close_lock);
  for (DWORD i = 0; i < closer_count; ++i) {
    if (closer_threads[i] != NULL) CloseHandle(closer_threads[i]);
  }
  closer_count = 0;
}

static struct entry_slot *take_slot(struct writer *writer) {
  AcquireSRWLockExclusive(&slot_lock);
  while (writer->queued_slots == 0) SleepConditionVariableSRW(&writer->slot_queued, &slot_lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&slot_lock);
  return &writer->slots[writer->write_index];
}

/* The main thread is woken where it may wait: for room, or for every queue to be empty. */
static void free_slot(struct writer *writer) {
  writer->write_index = (writer->write_index + 1) % ENTRY_SLOTS;
  AcquireSRWLockExclusive(&slot_lock);
  --writer->queued_slots;
  if (writer->queued_slots == SLOTS_QUEUED_TO_RESUME || writer->queued_slots == 0) WakeConditionVariable(&slot_freed);
  ReleaseSRWLockExclusive(&slot_lock);
}

static uint64_t failed_entry(void) { return (uint64_t)InterlockedCompareExchange64(&first_failed_entry, 0, 0); }

static void note_failed_entry(uint64_t entry) {
  LONG64 seen = InterlockedCompareExchange64(&first_failed_entry, 0, 0);
  while ((uint64_t)seen > entry) {
    LONG64 before = InterlockedCompareExchange64(&first_failed_entry, (LONG64)entry, seen);
    if (before == seen) break;
    seen = before;
  }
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
static HANDLE create_entry_file(struct writer *writer, const wchar_t *target_path) {
  create_parent_directories(target_path);
  copy_long_form(writer->long_target_path, target_path, LONG_TARGET_PATH_UNITS);
  HANDLE file =
      CreateFileW(writer->long_target_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_NEW, 0, NULL);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    file = CreateFileW(writer->long_target_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
  }
  if (file == INVALID_HANDLE_VALUE) report_open_error(target_path);
  return file;
}

static bool write_slot(struct writer *writer, const struct entry_slot *slot) {
  /* Asked to stop: no further file and no further write; the interrupt cleans up. */
  if (InterlockedCompareExchange(&run_interrupted, 0, 0) != 0) return false;
  if (slot->kind == SLOT_FILE) {
    writer->file = create_entry_file(writer, slot->path);
    if (writer->file == INVALID_HANDLE_VALUE) return false;
    writer->remaining = slot->length;
  } else {
    if (!write_chunk(writer->file, slot->data, (DWORD)slot->length)) return false;
    writer->remaining -= slot->length;
  }
  /* The entry's last byte is out: its file goes to a closer. */
  if (writer->remaining == 0) {
    close_later(writer->file);
    writer->file = INVALID_HANDLE_VALUE;
  }
  return true;
}

/* A writer's reports are held from its start: whether its failure is the one to print is
 * known only once every writer has stopped. */
static DWORD WINAPI write_entries(void *argument) {
  struct writer *writer = argument;
  hold_reports(&writer->report);
  note_thread_running();
  give_back_unused_stack();
  for (;;) {
    const struct entry_slot *slot = take_slot(writer);
    if (slot->kind == SLOT_END || slot->kind == SLOT_STOP) {
      writer->outcome = slot->kind == SLOT_END ? WRITER_REACHED_END : WRITER_REACHED_STOP;
      break;
    }
    if (slot->kind == SLOT_FILE) writer->entry = slot->entry;
    /* Another writer failed at an earlier entry: nothing of this one is wanted. */
    if (writer->entry > failed_entry()) {
      writer->outcome = WRITER_STOPPED;
      break;
    }
    if (!write_slot(writer, slot)) {
      writer->outcome = WRITER_STOPPED;
      writer->failed = true;
      note_failed_entry(writer->entry);
      break;
    }
    free_slot(writer);
  }
  if (writer->file != INVALID_HANDLE_VALUE) close_later(writer->file);
  writer->file = INVALID_HANDLE_VALUE;
  stop_holding_reports();
  AcquireSRWLockExclusive(&slot_lock);
  writer->stopped = true;
  if (writer->outcome == WRITER_STOPPED) any_writer_stopped = true;
  WakeConditionVariable(&slot_freed);
  ReleaseSRWLockExclusive(&slot_lock);
  return 0;
}

/* A slot of this writer's queue, waiting while it is full. A marker is refused only by a
 * writer that has stopped; a slot of an entry also once any writer has. */
static struct entry_slot *claim_slot_of(struct writer *writer, bool marker) {
  AcquireSRWLockExclusive(&slot_lock);
  if (writer->queued_slots == ENTRY_SLOTS) {
    while (writer->queued_slots > SLOTS_QUEUED_TO_RESUME && !writer->stopped && (marker || !any_writer_stopped)) {
      SleepConditionVariableSRW(&slot_freed, &slot_lock, INFINITE, 0);
    }
  }
  bool refused = writer->stopped || (!marker && any_writer_stopped);
  ReleaseSRWLockExclusive(&slot_lock);
  if (refused) return NULL;
  filling = writer;
  return &writer->slots[writer->fill_index];
}

/* Ends the writers that were started: a marker each, then until each has stopped (its
 * thread ends on its own, as the closers' do) and every file is closed. */
static void end_writers(DWORD started, enum entry_slot_kind marker_kind) {
  for (DWORD i = 0; i < started; ++i) {
    struct entry_slot *marker = claim_slot_of(&writers[i], true);
    if (marker == NULL) continue;
    marker->kind = marker_kind;
    queue_entry_slot();
  }
  AcquireSRWLockExclusive(&slot_lock);
  for (DWORD i = 0; i < started; ++i) {
    while (!writers[i].stopped) SleepConditionVariableSRW(&slot_freed, &slot_lock, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&slot_lock);
  for (DWORD i = 0; i < started; ++i) {
    CloseHandle(writers[i].thread);
    writers[i].thread = NULL;
  }
  finish_closing();
}

bool start_entry_writers(void) {
  AcquireSRWLockExclusive(&close_lock);
  closer_count = 1;
  ReleaseSRWLockExclusive(&close_lock);
  start_closer(0);
  DWORD started = 0;
  if (closer_threads[0] != NULL) {
    for (; started < ENTRY_WRITERS; ++started) {
      struct writer *writer = &writers[started];
      InitializeConditionVariable(&writer->slot_queued);
      writer->file = INVALID_HANDLE_VALUE;
      writer->thread =
          CreateThread(NULL, WRITER_STACK_BYTES, write_entries, writer, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
      if (writer->thread == NULL) break;
    }
  }
  if (started < ENTRY_WRITERS) {
    end_writers(started, SLOT_STOP);
    report_error("Error, couldn't allocate memory.");
    return false;
  }
  /* A new thread takes the loader's lock before its first instruction, to tell the loaded
   * libraries of itself. The session window's thread, started next, holds that lock while
   * it loads the window libraries: tens of milliseconds under Wine, which a writer still
   * starting would spend waiting while its queue fills. */
  AcquireSRWLockExclusive(&slot_lock);
  while (running_threads < 1 + ENTRY_WRITERS) SleepConditionVariableSRW(&thread_running, &slot_lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&slot_lock);
  return true;
}

/* The writer with the fewest chunks still to write takes the entry; of equals, the next
 * in turn after the last one chosen. */
struct entry_slot *claim_file_slot(void) {
  AcquireSRWLockShared(&slot_lock);
  unsigned chosen = next_writer;
  for (unsigned i = 1; i < ENTRY_WRITERS; ++i) {
    unsigned other = (next_writer + i) % ENTRY_WRITERS;
    if (writers[other].queued_slots < writers[chosen].queued_slots) chosen = other;
  }
  ReleaseSRWLockShared(&slot_lock);
  next_writer = (chosen + 1) % ENTRY_WRITERS;
  return claim_slot_of(&writers[chosen], false);
}

struct entry_slot *claim_entry_slot(void) { return claim_slot_of(filling, false); }

void queue_entry_slot(void) {
  struct writer *writer = filling;
  writer->fill_index = (writer->fill_index + 1) % ENTRY_SLOTS;
  AcquireSRWLockExclusive(&slot_lock);
  ++writer->queued_slots;
  WakeConditionVariable(&writer->slot_queued);
  ReleaseSRWLockExclusive(&slot_lock);
}

bool await_entry_writers(void) {
  AcquireSRWLockExclusive(&slot_lock);
  for (;;) {
    bool written = true;
    for (int i = 0; i < ENTRY_WRITERS; ++i) written = written && writers[i].queued_slots == 0;
    if (written || any_writer_stopped) break;
    SleepConditionVariableSRW(&slot_freed, &slot_lock, INFINITE, 0);
  }
  bool going = !any_writer_stopped;
  ReleaseSRWLockExclusive(&slot_lock);
  return going;
}

enum writer_outcome finish_entry_writers(bool reached_end) {
  end_writers(ENTRY_WRITERS, reached_end ? SLOT_END : SLOT_STOP);
  struct writer *first = NULL;
  for (int i = 0; i < ENTRY_WRITERS; ++i) {
    if (writers[i].failed && (first == NULL || writers[i].entry < first->entry)) first = &writers[i];
  }
  for (int i = 0; i < ENTRY_WRITERS; ++i) {
    if (&writers[i] != first) drop_held_report(&writers[i].report);
  }
  if (first != NULL) {
    release_held_report(&first->report);
    return WRITER_STOPPED;
  }
  return reached_end ? WRITER_REACHED_END : WRITER_REACHED_STOP;
}
