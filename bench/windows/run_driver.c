/* The Windows side of the benchmark: runs the floor, the launcher(s) and the bare start
 * several times, one after another, and writes what each run measured as one JSON line.
 *
 *   run_driver.exe --out FILE --repeat N --memory-repeat M --floor FLOOR_EXE --payload PAYLOAD
 *                  --app APP_DLL --launcher NAME=EXE... --bare NAME=EXE...
 *                  [--cached NAME=EXE...] [--slow-close NAME=EXE --close-delay MS]
 *                  [--chain NAME=EXE --chain-payload PAYLOAD] [--last-entries NAME=PATH|PATH...]
 *
 * Every program runs suspended inside a job object whose completion port reports each
 * new process: so the driver learns the launcher's child at its creation and opens it,
 * which keeps its times and counters readable after it has ended. Times come from
 * GetProcessTimes (creation and exit of parent and child) and from the record that the
 * application library writes at run_code entry; all are FILETIME values of one clock. A
 * launcher named with --last-entries gets its payload's last entries in
 * VORNIX_BENCH_LAST_ENTRIES, and the library records their latest write: the end of the
 * extraction, which the child's creation no longer marks where the parent starts its child
 * while it still writes.
 *
 * Timed rounds (N, after one warm-up round that is reported with rep 0): the floor (its
 * tree deleted by a walk in odd rounds, by SHFileOperationW in even ones), each launcher, each bare
 * start (which loads APP_DLL from a copy in %TEMP%, as the child loads it from there), and
 * each cached launcher (built with the cache folder "{TEMP}\vornix_bench_cache\{PRODUCT}")
 * twice: first with %TEMP%\vornix_bench_cache removed, then again from the cache that the
 * first start left (which runs the library in the launcher's own process, without a child).
 * With --slow-close, each timed round also runs the floor with every close of a written file
 * MS longer (walk delete) and that launcher, built so that every close of an extracted file
 * is as much longer: the simulated anti-virus filter. With --chain, each timed round after the
 * warm-up also runs the launcher built around a folder chain as deep as a payload's names
 * allow, whose clean-up is the figure, and the first of them the floor on the chain's payload
 * (walk delete) once: every call by path costs more the deeper the path under Wine, so the
 * floor's run of the chain takes many seconds and one is enough to compare with.
 * Memory rounds (M) follow: each launcher and bare start again, with the counters of
 * parent and child polled every millisecond, and the library's own record of its memory
 * at run_code entry. Polling costs the Wine server time, so no time is taken from these.
 * Under Wine, PeakWorkingSetSize is the process's high-water resident size, a true peak;
 * PeakPagefileUsage is its anonymous resident size at the moment of the call, so the
 * polled maximum stands for the peak.
 *
 * Exit code 0; 1 on a usage error or a run that failed (its line says why). */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <psapi.h>

#include "bench_clock.h"
#include "tree_delete.h"

#define MAX_PROGRAMS 4
#define PATH_UNITS 4096
/* A run that takes longer than this has gone wrong (a launcher that never ends). */
#define RUN_DEADLINE_MS 180000

struct program_entry {
  wchar_t name[64];
  const wchar_t *path;
};

struct memory_peak {
  uint64_t peak_working_set;
  uint64_t peak_pagefile_usage;
  unsigned samples;
};

struct process_times {
  uint64_t creation;
  uint64_t exit;
};

struct job_run {
  DWORD exit_code;
  bool timed_out;
  DWORD parent_id;
  DWORD child_id;
  struct process_times parent_times;
  struct process_times child_times;
  struct memory_peak parent_memory;
  struct memory_peak child_memory;
};

static FILE *out;
static wchar_t temp_directory[MAX_PATH + 1];
static wchar_t record_path[PATH_UNITS];
static bool failures;

static void die(const char *what, DWORD code) {
  fprintf(stderr, "run_driver: %s (error %lu)\n", what, (unsigned long)code);
  exit(1);
}

static void sample_memory(HANDLE process, struct memory_peak *peak) {
  PROCESS_MEMORY_COUNTERS counters;
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(process, &counters, sizeof counters)) return;
  if (counters.PeakWorkingSetSize > peak->peak_working_set) peak->peak_working_set = counters.PeakWorkingSetSize;
  if (counters.PeakPagefileUsage > peak->peak_pagefile_usage) peak->peak_pagefile_usage = counters.PeakPagefileUsage;
  ++peak->samples;
}

static struct process_times read_times(HANDLE process) {
  FILETIME creation, exit_time, kernel, user;
  struct process_times times = {0, 0};
  if (process != NULL && GetProcessTimes(process, &creation, &exit_time, &kernel, &user)) {
    times.creation = filetime_value(creation);
    times.exit = filetime_value(exit_time);
  }
  return times;
}

static bool has_ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

/* Starts one program in a job of its own and waits until it and every descendant have
 * ended. The first descendant is taken as the child. */
static void run_in_job(const wchar_t *program, wchar_t *command_line, bool poll_memory, struct job_run *run) {
  memset(run, 0, sizeof *run);
  HANDLE job = CreateJobObjectW(NULL, NULL);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
  if (job == NULL || port == NULL) die("cannot create a job and its port", GetLastError());
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
  if (!SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association)) {
    die("cannot associate the port with the job", GetLastError());
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION parent;
  if (!CreateProcessW(program, command_line, /*lpProcessAttributes=*/NULL, /*lpThreadAttributes=*/NULL,
                      /*bInheritHandles=*/FALSE, CREATE_SUSPENDED, /*lpEnvironment=*/NULL,
                      /*lpCurrentDirectory=*/NULL, &startup, &parent)) {
    die("cannot start a program", GetLastError());
  }
  if (!AssignProcessToJobObject(job, parent.hProcess)) die("cannot assign to the job", GetLastError());
  run->parent_id = parent.dwProcessId;
  ResumeThread(parent.hThread);
  CloseHandle(parent.hThread);

  HANDLE child = NULL;
  int64_t started = clock_now();
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED *detail = NULL;
    BOOL got = GetQueuedCompletionStatus(port, &message, &key, &detail, poll_memory ? 1 : 200);
    if (got && message == JOB_OBJECT_MSG_NEW_PROCESS) {
      DWORD id = (DWORD)(ULONG_PTR)detail;
      if (id != run->parent_id && child == NULL) {
        child = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, id);
        run->child_id = id;
      }
    }
    if (poll_memory) {
      sample_memory(parent.hProcess, &run->parent_memory);
      if (child != NULL) sample_memory(child, &run->child_memory);
    }
    if (got && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
    if (has_ended(parent.hProcess) && (child == NULL || has_ended(child))) break;
    if (clock_ms(started, clock_now()) > RUN_DEADLINE_MS) {
      run->timed_out = true;
      TerminateJobObject(job, 0xDEAD);
      break;
    }
  }
  WaitForSingleObject(parent.hProcess, 10000);
  if (child != NULL) WaitForSingleObject(child, 10000);
  GetExitCodeProcess(parent.hProcess, &run->exit_code);
  run->parent_times = read_times(parent.hProcess);
  run->child_times = read_times(child);
  CloseHandle(parent.hProcess);
  if (child != NULL) CloseHandle(child);
  CloseHandle(job);
  CloseHandle(port);
}

/* The first line of a small text file, without its line end; empty if there is none. */
static const char *read_line(const wchar_t *path) {
  static char line[8192];
  line[0] = '\0';
  FILE *file = _wfopen(path, L"r");
  if (file == NULL) return line;
  if (fgets(line, sizeof line, file) == NULL) line[0] = '\0';
  fclose(file);
  line[strcspn(line, "\r\n")] = '\0';
  return line;
}

struct record {
  bool present;
  unsigned long pid;
  unsigned long long entry;
  unsigned long long creation;
  /* The latest write of the payload's last entries, where the launcher was given them; 0 else. */
  unsigned long long last_written;
  const char *text;
};

static struct record read_record(void) {
  struct record record;
  record.text = read_line(record_path);
  record.present =
      sscanf(record.text, "{\"pid\": %lu, \"entry\": %llu, \"creation\": %llu", &record.pid, &record.entry,
             &record.creation) == 3;
  record.last_written = 0;
  const char *last = record.present ? strstr(record.text, "\"last_written\": ") : NULL;
  if (last != NULL) sscanf(last, "\"last_written\": %llu", &record.last_written);
  if (!record.present) record.text = "null";
  return record;
}

static void write_memory(const char *name, const struct memory_peak *peak) {
  fprintf(out, "\"%s\": {\"peak_working_set\": %llu, \"peak_pagefile_usage\": %llu, \"samples\": %u}", name,
          (unsigned long long)peak->peak_working_set, (unsigned long long)peak->peak_pagefile_usage, peak->samples);
}

static void note_failure(const struct job_run *run, bool record_present) {
  if (run->timed_out || run->exit_code != 0 || !record_present) failures = true;
}

static void run_floor(int rep, const char *kind, const wchar_t *floor_exe, const wchar_t *payload,
                      const wchar_t *method, int close_delay_ms) {
  wchar_t output[PATH_UNITS], result[PATH_UNITS], command_line[4 * PATH_UNITS];
  swprintf(output, PATH_UNITS, L"%lsvornix_bench_floor", temp_directory);
  swprintf(result, PATH_UNITS, L"%lsvornix_bench_floor.json", temp_directory);
  DeleteFileW(result);
  swprintf(command_line, 4 * PATH_UNITS, L"\"%ls\" \"%ls\" \"%ls\" %ls \"%ls\" %d", floor_exe, payload, output,
           method, result, close_delay_ms);
  struct job_run run;
  run_in_job(floor_exe, command_line, false, &run);
  const char *line = read_line(result);
  bool present = line[0] == '{';
  if (run.timed_out || run.exit_code != 0 || !present) failures = true;
  fprintf(out, "{\"kind\": \"%s\", \"rep\": %d, \"exit_code\": %lu, \"result\": %s}\n", kind, rep,
          (unsigned long)run.exit_code, present ? line : "null");
  fflush(out);
}

/* --last-entries NAME=PATH|PATH...: the payload's last entries of the launcher of that name. */
static struct program_entry last_entries[2 * MAX_PROGRAMS];
static int last_entry_count;

static const wchar_t *last_entry_of(const wchar_t *name) {
  for (int i = 0; i < last_entry_count; ++i) {
    if (wcscmp(last_entries[i].name, name) == 0) return last_entries[i].path;
  }
  return NULL;
}

static void run_launcher(int rep, const struct program_entry *launcher, const char *kind) {
  bool memory = strstr(kind, "_memory") != NULL;
  wchar_t command_line[PATH_UNITS + 8];
  swprintf(command_line, PATH_UNITS + 8, L"\"%ls\"", launcher->path);
  DeleteFileW(record_path);
  SetEnvironmentVariableW(L"VORNIX_BENCH_MEMORY", memory ? L"1" : NULL);
  SetEnvironmentVariableW(L"VORNIX_BENCH_LAST_ENTRIES", last_entry_of(launcher->name));
  struct job_run run;
  run_in_job(launcher->path, command_line, memory, &run);
  SetEnvironmentVariableW(L"VORNIX_BENCH_LAST_ENTRIES", NULL);
  struct record record = read_record();
  note_failure(&run, record.present);
  /* A second start from a sound cache runs the library in the launcher's own process. */
  DWORD application_id = run.child_id != 0 ? run.child_id : run.parent_id;
  if (record.present && record.pid != application_id) failures = true;
  fprintf(out,
          "{\"kind\": \"%s\", \"name\": \"%ls\", \"rep\": %d, \"exit_code\": %lu, \"timed_out\": %s, "
          "\"parent_id\": %lu, \"child_id\": %lu, "
          "\"parent_creation\": %llu, \"parent_exit\": %llu, \"child_creation\": %llu, \"child_exit\": %llu, ",
          kind, launcher->name, rep, (unsigned long)run.exit_code,
          run.timed_out ? "true" : "false", (unsigned long)run.parent_id, (unsigned long)run.child_id,
          (unsigned long long)run.parent_times.creation, (unsigned long long)run.parent_times.exit,
          (unsigned long long)run.child_times.creation, (unsigned long long)run.child_times.exit);
  if (record.present && run.child_times.creation != 0) {
    /* The extraction ends with its last write; a child started before that waits, and its
     * start is what follows the write. Without the write's time, the child's creation. */
    unsigned long long extracted = record.last_written != 0 ? record.last_written : run.child_times.creation;
    fprintf(out, "\"child_created_ms\": %.3f, ", filetime_ms(run.parent_times.creation, run.child_times.creation));
    fprintf(out, "\"extraction_ms\": %.3f, \"child_start_ms\": %.3f, \"cleanup_ms\": %.3f, \"whole_ms\": %.3f, "
                 "\"to_run_code_ms\": %.3f, ",
            filetime_ms(run.parent_times.creation, extracted),
            filetime_ms(extracted, record.entry),
            filetime_ms(run.child_times.exit, run.parent_times.exit),
            filetime_ms(run.parent_times.creation, run.parent_times.exit),
            filetime_ms(run.parent_times.creation, record.entry));
  } else if (record.present) {
    fprintf(out, "\"whole_ms\": %.3f, \"to_run_code_ms\": %.3f, ",
            filetime_ms(run.parent_times.creation, run.parent_times.exit),
            filetime_ms(run.parent_times.creation, record.entry));
  }
  if (memory) {
    write_memory("parent_memory", &run.parent_memory);
    fprintf(out, ", ");
    write_memory("child_memory", &run.child_memory);
    fprintf(out, ", ");
  }
  fprintf(out, "\"record\": %s}\n", record.text);
  fflush(out);
}

static void run_bare(int rep, const struct program_entry *bare, const wchar_t *library, bool memory) {
  wchar_t command_line[2 * PATH_UNITS + 8];
  swprintf(command_line, 2 * PATH_UNITS + 8, L"\"%ls\" \"%ls\"", bare->path, library);
  DeleteFileW(record_path);
  SetEnvironmentVariableW(L"VORNIX_BENCH_MEMORY", memory ? L"1" : NULL);
  struct job_run run;
  run_in_job(bare->path, command_line, memory, &run);
  struct record record = read_record();
  note_failure(&run, record.present);
  fprintf(out, "{\"kind\": \"%s\", \"name\": \"%ls\", \"rep\": %d, \"exit_code\": %lu, \"creation\": %llu, "
               "\"exit\": %llu, ",
          memory ? "bare_memory" : "bare", bare->name, rep, (unsigned long)run.exit_code,
          (unsigned long long)run.parent_times.creation, (unsigned long long)run.parent_times.exit);
  if (record.present) {
    fprintf(out, "\"start_ms\": %.3f, ", filetime_ms(run.parent_times.creation, record.entry));
  }
  if (memory) {
    write_memory("memory", &run.parent_memory);
    fprintf(out, ", ");
  }
  fprintf(out, "\"record\": %s}\n", record.text);
  fflush(out);
}

/* Extraction directories that a launcher left in %TEMP%. */
static int count_leftovers(void) {
  wchar_t pattern[PATH_UNITS];
  swprintf(pattern, PATH_UNITS, L"%lsonefile_*", temp_directory);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do ++count;
  while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

/* The cached launchers' folder, by its fixed name in %TEMP%: a first start finds none. */
static void remove_cache_folder(void) {
  wchar_t cache_root[PATH_UNITS];
  swprintf(cache_root, PATH_UNITS, L"%lsvornix_bench_cache", temp_directory);
  if (GetFileAttributesW(cache_root) != INVALID_FILE_ATTRIBUTES) {
    DWORD failure = delete_tree(cache_root);
    if (failure != ERROR_SUCCESS) die("cannot remove the cached launchers' folder", failure);
  }
}

static void parse_program(const wchar_t *value, struct program_entry *program) {
  const wchar_t *equals = wcschr(value, L'=');
  if (equals == NULL || equals - value >= 64) die("--launcher and --bare want NAME=EXE", 0);
  wcsncpy(program->name, value, (size_t)(equals - value));
  program->name[equals - value] = L'\0';
  program->path = equals + 1;
}

int wmain(int argc, wchar_t **argv) {
  const wchar_t *out_path = NULL, *floor_exe = NULL, *payload = NULL, *app = NULL, *chain_payload = NULL;
  int repeat = 7, memory_repeat = 3, launcher_count = 0, bare_count = 0, cached_count = 0, close_delay_ms = 0;
  bool slow_close_given = false, chain_given = false;
  struct program_entry launchers[MAX_PROGRAMS], bares[MAX_PROGRAMS], cached[MAX_PROGRAMS], slow_close, chain;
  for (int i = 1; i + 1 < argc; i += 2) {
    const wchar_t *option = argv[i], *value = argv[i + 1];
    if (wcscmp(option, L"--out") == 0) out_path = value;
    else if (wcscmp(option, L"--repeat") == 0) repeat = _wtoi(value);
    else if (wcscmp(option, L"--memory-repeat") == 0) memory_repeat = _wtoi(value);
    else if (wcscmp(option, L"--floor") == 0) floor_exe = value;
    else if (wcscmp(option, L"--payload") == 0) payload = value;
    else if (wcscmp(option, L"--app") == 0) app = value;
    else if (wcscmp(option, L"--launcher") == 0 && launcher_count < MAX_PROGRAMS) {
      parse_program(value, &launchers[launcher_count++]);
    } else if (wcscmp(option, L"--bare") == 0 && bare_count < MAX_PROGRAMS) {
      parse_program(value, &bares[bare_count++]);
    } else if (wcscmp(option, L"--cached") == 0 && cached_count < MAX_PROGRAMS) {
      parse_program(value, &cached[cached_count++]);
    } else if (wcscmp(option, L"--slow-close") == 0) {
      parse_program(value, &slow_close);
      slow_close_given = true;
    } else if (wcscmp(option, L"--close-delay") == 0) {
      close_delay_ms = _wtoi(value);
    } else if (wcscmp(option, L"--chain") == 0) {
      parse_program(value, &chain);
      chain_given = true;
    } else if (wcscmp(option, L"--chain-payload") == 0) {
      chain_payload = value;
    } else if (wcscmp(option, L"--last-entries") == 0 && last_entry_count < 2 * MAX_PROGRAMS) {
      parse_program(value, &last_entries[last_entry_count++]);
    } else {
      die("unknown option", 0);
    }
  }
  if (out_path == NULL || floor_exe == NULL || payload == NULL || app == NULL || launcher_count == 0 ||
      bare_count == 0 || repeat < 1 || memory_repeat < 0 || slow_close_given != (close_delay_ms > 0) ||
      chain_given != (chain_payload != NULL)) {
    fprintf(stderr, "usage: run_driver.exe --out FILE --repeat N --memory-repeat M --floor EXE --payload FILE "
                    "--app DLL --launcher NAME=EXE... --bare NAME=EXE... [--cached NAME=EXE...] "
                    "[--slow-close NAME=EXE --close-delay MS] [--chain NAME=EXE --chain-payload FILE]\n");
    return 1;
  }
  DWORD length = GetTempPathW(MAX_PATH + 1, temp_directory);
  if (length == 0 || length > MAX_PATH) die("no temporary folder", GetLastError());
  swprintf(record_path, PATH_UNITS, L"%lsvornix_bench_record.json", temp_directory);
  SetEnvironmentVariableW(L"VORNIX_BENCH_RECORD", record_path);

  /* The bare start loads the library from %TEMP%, as the child loads it from there. */
  wchar_t bare_library[PATH_UNITS];
  swprintf(bare_library, PATH_UNITS, L"%lsvornix_bench_bare", temp_directory);
  CreateDirectoryW(bare_library, NULL);
  swprintf(bare_library, PATH_UNITS, L"%lsvornix_bench_bare\\app.dll", temp_directory);
  if (!CopyFileW(app, bare_library, FALSE)) die("cannot copy the application library", GetLastError());

  out = _wfopen(out_path, L"w");
  if (out == NULL) die("cannot write the output file", 0);
  int leftovers_before = count_leftovers();
  for (int rep = 0; rep <= repeat; ++rep) {
    run_floor(rep, "floor", floor_exe, payload, rep % 2 == 1 ? L"walk" : L"shell", 0);
    for (int i = 0; i < launcher_count; ++i) run_launcher(rep, &launchers[i], "launcher");
    if (slow_close_given) {
      run_floor(rep, "floor_slow_close", floor_exe, payload, L"walk", close_delay_ms);
      run_launcher(rep, &slow_close, "slow_close");
    }
    if (chain_given && rep >= 1) {
      if (rep == 1) run_floor(rep, "floor_chain", floor_exe, chain_payload, L"walk", 0);
      run_launcher(rep, &chain, "chain");
    }
    for (int i = 0; i < bare_count; ++i) run_bare(rep, &bares[i], bare_library, false);
    for (int i = 0; i < cached_count; ++i) {
      remove_cache_folder();
      run_launcher(rep, &cached[i], "cached_first");
      run_launcher(rep, &cached[i], "cached_second");
    }
  }
  if (cached_count > 0) remove_cache_folder();
  for (int rep = 1; rep <= memory_repeat; ++rep) {
    for (int i = 0; i < launcher_count; ++i) run_launcher(rep, &launchers[i], "launcher_memory");
    for (int i = 0; i < bare_count; ++i) run_bare(rep, &bares[i], bare_library, true);
  }
  fprintf(out, "{\"kind\": \"leftovers\", \"before\": %d, \"after\": %d}\n", leftovers_before, count_leftovers());
  fclose(out);
  DeleteFileW(bare_library);
  return failures ? 1 : 0;
}
