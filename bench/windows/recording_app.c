/* The benchmark's application library: run_code returns 0 at once, after noting when
 * it was entered and when its process was created, so that the driver can tell how long
 * the start of the process took up to run_code.
 *
 * The record goes to the file that VORNIX_BENCH_RECORD names (one JSON object). With
 * VORNIX_BENCH_LAST_ENTRIES set to the payload's last entries (relative to the library's
 * folder, separated by '|'), the record also holds the latest of their last write times,
 * taken after the clock: the end of the extraction, which a child started while its
 * parent still writes cannot tell by its own creation. With VORNIX_BENCH_MEMORY set to 1
 * the record also holds the process's memory at run_code entry, taken after the clock: the
 * counters that GetProcessMemoryInfo reports and the committed bytes that a VirtualQuery
 * walk finds, by kind of region.
 *
 * The library carries the benchmark tree's application library (a 15 MB PE image) as
 * read-only data (recording_app_image.S), so that loading it costs what loading an
 * application library of that size costs, and the payload's content stays the tree's. */
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>
#include <psapi.h>

#include "bench_clock.h"

struct committed_bytes {
  uint64_t private_bytes;
  uint64_t image_bytes;
  uint64_t mapped_bytes;
};

static struct committed_bytes walk_address_space(void) {
  struct committed_bytes total = {0, 0, 0};
  MEMORY_BASIC_INFORMATION region;
  const char *address = NULL;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT) {
      if (region.Type == MEM_PRIVATE) total.private_bytes += region.RegionSize;
      if (region.Type == MEM_IMAGE) total.image_bytes += region.RegionSize;
      if (region.Type == MEM_MAPPED) total.mapped_bytes += region.RegionSize;
    }
    const char *next = (const char *)region.BaseAddress + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return total;
}

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *library_path) {
  (void)argc, (void)argv, (void)library_path;
  FILETIME entry;
  GetSystemTimePreciseAsFileTime(&entry);
  FILETIME creation, exit_time, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user)) return 3;

  wchar_t record_path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"VORNIX_BENCH_RECORD", record_path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 4;
  FILE *record = _wfopen(record_path, L"w");
  if (record == NULL) return 5;
  fprintf(record, "{\"pid\": %lu, \"entry\": %llu, \"creation\": %llu", (unsigned long)GetCurrentProcessId(),
          (unsigned long long)filetime_value(entry), (unsigned long long)filetime_value(creation));

  /* The payload's last entries, separated by '|': two writers finish them in no fixed
   * order, so the last write is the latest among them. */
  static wchar_t last_entries[32768];
  length = GetEnvironmentVariableW(L"VORNIX_BENCH_LAST_ENTRIES", last_entries, 32768);
  if (length != 0 && length < 32768) {
    static wchar_t path[32768];
    swprintf(path, 32768, L"\\\\?\\%ls", library_path);
    wchar_t *folder_end = wcsrchr(path, L'\\');
    if (folder_end == NULL) return 7;
    uint64_t latest = 0;
    for (wchar_t *name = last_entries, *next; name != NULL && *name != L'\0'; name = next) {
      next = wcschr(name, L'|');
      if (next != NULL) *next++ = L'\0';
      swprintf(folder_end + 1, 32768 - (size_t)(folder_end + 1 - path), L"%ls", name);
      WIN32_FILE_ATTRIBUTE_DATA attributes;
      if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) return 8;
      uint64_t written = filetime_value(attributes.ftLastWriteTime);
      if (written > latest) latest = written;
    }
    fprintf(record, ", \"last_written\": %llu", (unsigned long long)latest);
  }

  wchar_t memory_flag[4];
  if (GetEnvironmentVariableW(L"VORNIX_BENCH_MEMORY", memory_flag, 4) == 1 && memory_flag[0] == L'1') {
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 6;
    struct committed_bytes committed = walk_address_space();
    fprintf(record,
            ", \"peak_working_set\": %llu, \"peak_pagefile_usage\": %llu, "
            "\"committed_private\": %llu, \"committed_image\": %llu, \"committed_mapped\": %llu",
            (unsigned long long)counters.PeakWorkingSetSize, (unsigned long long)counters.PeakPagefileUsage,
            (unsigned long long)committed.private_bytes, (unsigned long long)committed.image_bytes,
            (unsigned long long)committed.mapped_bytes);
  }
  fprintf(record, "}\n");
  fclose(record);
  return 0;
}
