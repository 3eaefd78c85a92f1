#include "launcher/stale_runs.h"

#include <stdio.h>
#include <windows.h>

#include "launcher/cache_origin.h"
#include "launcher/launcher_state.h"
#include "launcher/tree_removal.h"
#include "format/settings_block.h"
#include "paths/path_buffer.h"

#define MARKER_FIRST_LINE "vornix-onefile run 1\n"
/* The first line, a process id, a creation time and their line feeds. */
#define MARKER_BYTES 96
#define SWEEP_PATH_UNITS EXTRACTION_DIRECTORY_UNITS
/* Entries of the extraction root looked at in one sweep, of any name. */
#define ENTRIES_LOOKED_AT 4096
/* Room for a token's user entry: a SID takes at most 68 bytes. */

static bool creation_time_of(HANDLE process, unsigned long long *time) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  *time = (unsigned long long)created.dwHighDateTime << 32 | created.dwLowDateTime;
  return true;
}

void write_run_marker(const wchar_t *folder) {
  unsigned long long created = 0;
  if (!creation_time_of(GetCurrentProcess(), &created)) return;
  char text[MARKER_BYTES];
  int length = snprintf(text, sizeof text, MARKER_FIRST_LINE "%lu %llu\n", GetCurrentProcessId(), created);
  if (length < 0 || length >= (int)sizeof text) return;
  wchar_t path[SWEEP_PATH_UNITS];
  copy_bounded(path, folder, SWEEP_PATH_UNITS);
  append_bounded(path, L"\\" RUN_MARKER_NAME, SWEEP_PATH_UNITS);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, (DWORD)length, &written, NULL);
  CloseHandle(file);
}

/* ---- The per-run shape: literal text, then the per-run tokens' values. */

static bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

static bool is_identifier_unit(wchar_t c) {
  return is_digit(c) || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'-' || c == L'_';
}

/* Consumes what a per-run token gives: {PID} and {TIME} digits, {TIME_US} six digits,
 * {RANDOM} eleven base64url units. Any other token has no fixed shape: false. */
static bool match_token(const wchar_t *token, size_t token_length, const wchar_t **name) {
  const wchar_t *p = *name;
  size_t count = 0;
  if ((token_length == 3 && wcsncmp(token, L"PID", 3) == 0) || (token_length == 4 && wcsncmp(token, L"TIME", 4) == 0)) {
    while (is_digit(p[count]) && count < 20) ++count;
    if (count == 0) return false;
  } else if (token_length == 7 && wcsncmp(token, L"TIME_US", 7) == 0) {
    while (count < 6 && is_digit(p[count])) ++count;
    if (count != 6) return false;
  } else if (token_length == 6 && wcsncmp(token, L"RANDOM", 6) == 0) {
    while (count < 11 && is_identifier_unit(p[count])) ++count;
    if (count != 11) return false;
  } else {
    return false;
  }
  *name = p + count;
  return true;
}

/* Whether name has the shape of the pattern: its literal units (ASCII case ignored) and
 * its {TOKEN}s. A pattern without a per-run token matches nothing. */
static bool has_shape(const wchar_t *name, const wchar_t *pattern) {
  bool per_run = false;
  for (const wchar_t *p = pattern; *p != L'\0';) {
    if (*p == L'{') {
      const wchar_t *end = wcschr(p, L'}');
      if (end == NULL || !match_token(p + 1, (size_t)(end - p - 1), &name)) return false;
      per_run = true;
      p = end + 1;
      continue;
    }
    wchar_t a = *p++, b = *name++;
    if (a >= L'A' && a <= L'Z') a = (wchar_t)(a - L'A' + L'a');
    if (b >= L'A' && b <= L'Z') b = (wchar_t)(b - L'A' + L'a');
    if (a != b) return false;
  }
  return per_run && *name == L'\0';
}

/* The patterns of this launcher's run folders beside its own, from the template's last
 * component; with a cache, the run's own and the moved-aside folders of that cache. */
static int run_folder_patterns(const wchar_t *own_name, wchar_t patterns[2][SWEEP_PATH_UNITS]) {
  if (build_cache_template[0] == L'\0') {
    const wchar_t *leaf = wcsrchr(build_extraction_template, L'\\');
    copy_bounded(patterns[0], leaf != NULL ? leaf + 1 : build_extraction_template, SWEEP_PATH_UNITS);
    return 1;
  }
  const wchar_t *suffix = wcsstr(own_name, L".run-");
  if (suffix == NULL) return 0;
  static const wchar_t *const kinds[] = {L".run-", L".old-"};
  for (int i = 0; i < 2; ++i) {
    size_t prefix = (size_t)(suffix - own_name);
    if (prefix + 64 >= SWEEP_PATH_UNITS) return 0;
    wmemcpy(patterns[i], own_name, prefix);
    patterns[i][prefix] = L'\0';
    append_bounded(patterns[i], kinds[i], SWEEP_PATH_UNITS);
    append_bounded(patterns[i], L"{PID}_{TIME_US}_{RANDOM}", SWEEP_PATH_UNITS);
  }
  return 2;
}

/* ---- What may go. */

/* The marker's parent, when the marker is exactly what a parent writes. */
static bool read_marker(const wchar_t *folder_path, DWORD *process_id, unsigned long long *created) {
  wchar_t path[SWEEP_PATH_UNITS];
  copy_bounded(path, folder_path, SWEEP_PATH_UNITS);
  append_bounded(path, L"\\" RUN_MARKER_NAME, SWEEP_PATH_UNITS);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  char text[MARKER_BYTES + 1];
  DWORD read = 0;
  BOOL ok = ReadFile(file, text, MARKER_BYTES, &read, NULL);
  CloseHandle(file);
  if (!ok || read == MARKER_BYTES) return false;
  text[read] = '\0';
  unsigned long id = 0;
  unsigned long long time = 0;
  int consumed = 0;
  size_t first = sizeof MARKER_FIRST_LINE - 1;
  if (strncmp(text, MARKER_FIRST_LINE, first) != 0 || !is_digit((wchar_t)text[first])) return false;
  if (sscanf(text + first, "%lu %llu\n%n", &id, &time, &consumed) != 2 || consumed == 0) return false;
  char canonical[MARKER_BYTES];
  snprintf(canonical, sizeof canonical, MARKER_FIRST_LINE "%lu %llu\n", id, time);
  if (strcmp(canonical, text) != 0) return false;
  *process_id = (DWORD)id;
  *created = time;
  return true;
}

/* A parent is gone when no process has its id, or the one that has it started at another
 * time. A process this user may not query is taken as running. */
static bool parent_is_gone(DWORD process_id, unsigned long long created) {
  if (process_id == GetCurrentProcessId()) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == NULL) return GetLastError() == ERROR_INVALID_PARAMETER;
  unsigned long long time = 0;
  bool gone = creation_time_of(process, &time) && time != created;
  DWORD code = 0;
  if (!gone && GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) gone = true;
  CloseHandle(process);
  return gone;
}

static bool is_dead_run(const wchar_t *path) {
  HANDLE folder = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (folder == INVALID_HANDLE_VALUE) return false;
  /* Wine runs every user as one Unix user and reports the same owner for all: the call is
   * what tests check. */
  bool owned = folder_is_users_own(folder);
  CloseHandle(folder);
  DWORD process_id = 0;
  unsigned long long created = 0;
  return owned && read_marker(path, &process_id, &created) && parent_is_gone(process_id, created);
}

void sweep_stale_runs(void) {
  static wchar_t root[SWEEP_PATH_UNITS], path[SWEEP_PATH_UNITS], patterns[2][SWEEP_PATH_UNITS];
  copy_bounded(root, extraction_directory, SWEEP_PATH_UNITS);
  wchar_t *last = wcsrchr(root, L'\\');
  if (last == NULL) return;
  *last = L'\0';
  int pattern_count = run_folder_patterns(last + 1, patterns);
  if (pattern_count == 0) return;
  copy_bounded(path, root, SWEEP_PATH_UNITS);
  append_bounded(path, L"\\*", SWEEP_PATH_UNITS);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &found, FindExSearchNameMatch, NULL, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  int removed = 0;
  for (int looked = 0; looked < ENTRIES_LOOKED_AT && removed < STALE_RUNS_PER_RUN; ++looked) {
    bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    bool shaped = false;
    for (int i = 0; i < pattern_count && folder && !shaped; ++i) shaped = has_shape(found.cFileName, patterns[i]);
    if (shaped && _wcsicmp(found.cFileName, last + 1) != 0) {
      copy_bounded(path, root, SWEEP_PATH_UNITS);
      append_bounded(path, L"\\", SWEEP_PATH_UNITS);
      append_bounded(path, found.cFileName, SWEEP_PATH_UNITS);
      if (is_dead_run(path) && delete_directory_tree(path, NULL) == TREE_GONE) ++removed;
    }
    if (!FindNextFileW(search, &found)) break;
  }
  FindClose(search);
}
