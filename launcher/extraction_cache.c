#include "launcher/extraction_cache.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

#include "diagnostics/fatal.h"
#include "launcher/cache_origin.h"
#include "launcher/cache_record.h"
#include "launcher/extraction_directory.h"
#include "launcher/launcher_state.h"
#include "launcher/tree_removal.h"
#include "format/settings_block.h"
#include "paths/environment.h"
#include "paths/path_buffer.h"
#include "paths/template_expansion.h"

/* A record this large lists far more files than any payload holds: not ours. */
#define RECORD_MAX_BYTES (256u * 1024 * 1024)
/* Decimal digits of a 64-bit count, with room for the terminator. */
#define NUMBER_UNITS 24
#define RUN_SUFFIX_UNITS 256
#define CACHE_DIRECTORY_UNITS 4096
/* Every file call of the cache takes the "\\?\" form: on a Windows without long paths, a
 * plain path past 260 units would make a sound cache look damaged at every start. */
#define LONG_PATH_UNITS (CACHE_DIRECTORY_UNITS + LONG_FORM_EXTRA_UNITS)
/* Tries of a rename, and the pause before each further one: a scanner that holds a file
 * just written (they scan when it is closed) keeps its folder from being renamed for a
 * moment, which must not keep the cache from forming. */
#define RENAME_ATTEMPTS 10
#define RENAME_PAUSE_MILLISECONDS 50

static const wchar_t RECORD_FORMAT_LINE[] = L"" CACHE_RECORD_FORMAT_LINE;
static const char FROM_CACHE_VARIABLE[] = CACHE_FOLDER_VARIABLE;
/* The per-run part of the run's own folder and of a damaged folder moved aside. */
static const wchar_t RUN_SUFFIX_TEMPLATE[] = L"{PID}_{TIME_US}_{RANDOM}";
static const char UNPACK_FAILURE[] = "Error, couldn't unpack file to target path.";

/* Full path of the cache folder; empty without a cache. */
static wchar_t cache_directory[CACHE_DIRECTORY_UNITS];
/* The payload's cache token (cache_origin.h), once read or made; empty before. */
static wchar_t cache_token[CACHE_TOKEN_UNITS];

static bool cache_built_in(void) { return build_cache_template[0] != L'\0'; }

/* folder, or folder\name when a name is given, in the long form. */
static void long_path(wchar_t path[LONG_PATH_UNITS], const wchar_t *folder, const wchar_t *name) {
  copy_long_form(path, folder, LONG_PATH_UNITS);
  if (name == NULL) return;
  append_bounded(path, L"\\", LONG_PATH_UNITS);
  append_bounded(path, name, LONG_PATH_UNITS);
}

static void append_run_suffix(wchar_t *path, const wchar_t *separator) {
  wchar_t suffix[RUN_SUFFIX_UNITS];
  if (!expand_template_path(suffix, RUN_SUFFIX_TEMPLATE, RUN_SUFFIX_UNITS)) fatal_expand_error(RUN_SUFFIX_TEMPLATE);
  append_bounded(path, separator, CACHE_DIRECTORY_UNITS);
  append_bounded(path, suffix, CACHE_DIRECTORY_UNITS);
}

/* The parent names the cache folder for its child, which so need not expand the template
 * again: {CACHE_DIR} and {HOME} would load shell32 into every child. */
static bool take_cache_folder_from_parent(void) {
  wchar_t *folder = get_env(FROM_CACHE_VARIABLE);
  if (folder == NULL) return false;
  copy_bounded(cache_directory, folder, CACHE_DIRECTORY_UNITS);
  copy_bounded(extraction_directory, folder, EXTRACTION_DIRECTORY_UNITS);
  free(folder);
  return true;
}

/* Set in the parent once its application is to run from the cache folder. */
static bool running_from_cache;

static void run_from_cache(void) {
  set_env(FROM_CACHE_VARIABLE, cache_directory);
  running_from_cache = true;
}

const wchar_t *application_directory(void) { return running_from_cache ? cache_directory : extraction_directory; }

bool application_runs_from_cache(void) { return running_from_cache; }

bool compute_cached_extraction_directory(void) {
  if (!cache_built_in()) return false;
  if (launcher_role == ROLE_CHILD && take_cache_folder_from_parent()) return true;
  bool expanded = expand_template_path(extraction_directory, build_cache_template, EXTRACTION_DIRECTORY_UNITS);
  make_full_path();
  if (!expanded) fatal_expand_error(build_cache_template);
  copy_bounded(cache_directory, extraction_directory, CACHE_DIRECTORY_UNITS);
  if (launcher_role == ROLE_PARENT) unset_env(FROM_CACHE_VARIABLE); /* another run's is not ours */
  append_run_suffix(extraction_directory, L".run-");
  return true;
}

/* ---- Writing the record. */

struct text {
  wchar_t *units;
  size_t length;
  size_t capacity;
};

static bool text_append(struct text *text, const wchar_t *more) {
  size_t added = wcslen(more);
  if (text->length + added + 1 > text->capacity) {
    size_t capacity = text->capacity ? text->capacity : 4096;
    while (text->length + added + 1 > capacity) capacity *= 2;
    wchar_t *units = realloc(text->units, capacity * sizeof(wchar_t));
    if (units == NULL) {
      report_error("Error, couldn't allocate memory.");
      return false;
    }
    text->units = units;
    text->capacity = capacity;
  }
  wcscpy(text->units + text->length, more);
  text->length += added;
  return true;
}

static bool text_append_number(struct text *text, uint64_t value) {
  wchar_t digits[NUMBER_UNITS];
  size_t at = NUMBER_UNITS - 1;
  digits[at] = L'\0';
  do {
    digits[--at] = (wchar_t)(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return text_append(text, digits + at);
}

/* The record's lines, one per entry as the parent writes it: cheaper than walking the
 * folder afterwards. A later entry of the same name replaces the earlier file; the check
 * lets the later line count. */
static struct text listing;
static uint64_t listed_count;
static uint64_t listed_total;

bool note_extracted_entry(const wchar_t *name, uint64_t size) {
  if (!cache_built_in()) return true;
  if (!text_append_number(&listing, size) || !text_append(&listing, L"\t") || !text_append(&listing, name) ||
      !text_append(&listing, L"\n")) {
    return false;
  }
  listed_count += 1;
  listed_total += size;
  return true;
}

/* A new file in the run's own folder; an existing one (a payload entry of that name)
 * fails as an entry that cannot be opened does. */
static bool write_new_file(const wchar_t *name, const wchar_t *first, const wchar_t *second) {
  wchar_t path[LONG_PATH_UNITS];
  long_path(path, extraction_directory, name);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    /* Named as the user knows it. */
    copy_bounded(path, extraction_directory, LONG_PATH_UNITS);
    append_bounded(path, L"\\", LONG_PATH_UNITS);
    append_bounded(path, name, LONG_PATH_UNITS);
    report_open_error(path);
    return false;
  }
  const wchar_t *parts[] = {first, second};
  for (size_t i = 0; i < 2; ++i) {
    DWORD bytes = (DWORD)(wcslen(parts[i]) * sizeof(wchar_t));
    DWORD written = 0;
    if (!WriteFile(file, parts[i], bytes, &written, NULL) || written != bytes) {
      DWORD code = GetLastError();
      report_system_error(UNPACK_FAILURE, code == ERROR_SUCCESS ? ERROR_WRITE_FAULT : code);
      CloseHandle(file);
      return false;
    }
  }
  CloseHandle(file);
  return true;
}

static bool write_completion_record(void) {
  struct text header = {NULL, 0, 0};
  bool written = text_append(&listing, L"") && text_append(&header, RECORD_FORMAT_LINE) &&
                 text_append(&header, L"\nhash ") && text_append(&header, build_payload_hash) &&
                 text_append(&header, L"\norigin ") && text_append(&header, cache_token) &&
                 text_append(&header, L"\nentries ") && text_append_number(&header, listed_count) &&
                 text_append(&header, L"\nbytes ") && text_append_number(&header, listed_total) &&
                 text_append(&header, L"\n") && write_new_file(CACHE_MARKER_NAME, RECORD_FORMAT_LINE, L"\n") &&
                 write_new_file(CACHE_RECORD_NAME, header.units, listing.units);
  free(header.units);
  return written;
}

/* ---- Checking a folder against its record. */

/* The record file as NUL-terminated text, or NULL when it cannot be read whole. */
static wchar_t *read_record(const wchar_t *folder) {
  wchar_t path[LONG_PATH_UNITS];
  long_path(path, folder, CACHE_RECORD_NAME);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return NULL;
  LARGE_INTEGER size;
  wchar_t *text = NULL;
  if (GetFileSizeEx(file, &size) && size.QuadPart < RECORD_MAX_BYTES && size.QuadPart % 2 == 0) {
    DWORD bytes = (DWORD)size.QuadPart;
    text = malloc(bytes + sizeof(wchar_t));
    DWORD read = 0;
    if (text != NULL && (!ReadFile(file, text, bytes, &read, NULL) || read != bytes)) {
      free(text);
      text = NULL;
    }
    if (text != NULL) text[bytes / sizeof(wchar_t)] = L'\0';
  }
  CloseHandle(file);
  return text;
}

/* Each recorded file is looked up by its path, and each folder on the way once: under Wine
 * a listing costs three server round trips for every folder (its open, its descriptor, its
 * close), a look-up by path none (the 963 files in 63 folders of the benchmark: 16 ms
 * listed, 6 ms looked up). What a listing would not find is missing here too: a file that
 * is a folder now, a file below a folder that is a link (a junction, a symbolic link, a
 * Unix link under Wine), which is never gone into; and the record names only what an
 * extraction writes (cache_record.h). A name is found as the application will open it, its
 * case ignored. Files that the application added are not looked at. */

NTSTATUS NTAPI NtQueryFullAttributesFile(OBJECT_ATTRIBUTES *attributes, FILE_NETWORK_OPEN_INFORMATION *information);

/* What the first units of path name, in the native form; false when nothing is there. */
static bool look_up(wchar_t *path, size_t units, FILE_NETWORK_OPEN_INFORMATION *found) {
  UNICODE_STRING name = {(USHORT)(units * sizeof(wchar_t)), (USHORT)(units * sizeof(wchar_t)), path};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, NULL, NULL);
  return NT_SUCCESS(NtQueryFullAttributesFile(&attributes, found));
}

static bool is_real_folder(const FILE_NETWORK_OPEN_INFORMATION *found) {
  return (found->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

/* The native path of folder and a backslash, in path; its length, or 0 when it does not
 * fit or cannot be named so. */
static size_t native_folder_path(wchar_t path[LONG_PATH_UNITS], const wchar_t *folder) {
  wchar_t long_folder[LONG_PATH_UNITS];
  long_path(long_folder, folder, NULL);
  UNICODE_STRING native;
  if (!RtlDosPathNameToNtPathName_U(long_folder, &native, NULL, NULL)) return 0;
  size_t length = native.Length / sizeof(wchar_t);
  bool fits = length + 2 <= LONG_PATH_UNITS;
  if (fits) {
    memcpy(path, native.Buffer, native.Length);
    path[length++] = L'\\';
  }
  RtlFreeUnicodeString(&native);
  return fits ? length : 0;
}

/* Whether every file that the record lists is below folder at its recorded size, below
 * real folders only. The record is sorted by name, so the files of a folder follow each
 * other: the folders that a file shares with the one before were looked at for that one. */
static bool recorded_files_are_there(const wchar_t *folder, const struct cache_record *record) {
  static wchar_t path[LONG_PATH_UNITS];
  size_t root = native_folder_path(path, folder);
  if (root == 0) return false;
  const wchar_t *previous = L"";
  for (uint64_t i = 0; i < record->count; ++i) {
    const wchar_t *name = record->files[i].name;
    size_t length = wcslen(name);
    if (root + length + 1 > LONG_PATH_UNITS) return false;
    wmemcpy(path + root, name, length + 1);
    size_t shared = 0; /* the backslash that ends the folders looked at already, if any */
    for (size_t at = 0; previous[at] != L'\0' && previous[at] == name[at]; ++at) {
      if (name[at] == L'\\') shared = at;
    }
    FILE_NETWORK_OPEN_INFORMATION found;
    for (size_t at = shared + 1; at < length; ++at) {
      if (name[at] == L'\\' && !(look_up(path, root + at, &found) && is_real_folder(&found))) return false;
    }
    if (!look_up(path, root + length, &found) || (found.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (uint64_t)found.EndOfFile.QuadPart != record->files[i].size) {
      return false;
    }
    previous = name;
  }
  return true;
}

/* Whether folder holds a record of this payload and every file it lists, at its size. */
static bool extraction_cache_is_complete(const wchar_t *folder) {
  wchar_t *text = read_record(folder);
  if (text == NULL) return false;
  struct cache_record record = {NULL, 0};
  bool complete = parse_cache_record(text, build_payload_hash, cache_token, &record) &&
                  recorded_files_are_there(folder, &record);
  free(record.files);
  free(text);
  return complete;
}

/* ---- Trusting, holding and placing the cache. */

/* The marker, held open by every run that uses the folder (reading, sharing only reading)
 * until the run ends. A start that would move a damaged folder aside first opens the
 * marker for deletion, which fails while any run holds it: a folder in use is never moved.
 * On Windows the open file also keeps the folder itself from being renamed; Wine renames a
 * folder whatever is open in it, so the launcher does not rely on that. */
static HANDLE held_marker = INVALID_HANDLE_VALUE;


static void release_cache(void) {
  if (held_marker != INVALID_HANDLE_VALUE) CloseHandle(held_marker);
  held_marker = INVALID_HANDLE_VALUE;
}

static bool hold_cache(const wchar_t *folder) {
  release_cache();
  wchar_t path[LONG_PATH_UNITS];
  long_path(path, folder, CACHE_MARKER_NAME);
  held_marker = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  return held_marker != INVALID_HANDLE_VALUE;
}

/* A marker that runs hold cannot be opened for deletion. */
static bool cache_in_use(const wchar_t *folder) {
  wchar_t path[LONG_PATH_UNITS];
  long_path(path, folder, CACHE_MARKER_NAME);
  HANDLE marker = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(marker);
  return false;
}

/* A real folder (no junction or symbolic link: what a link names is never used, moved or
 * replaced) that the user owns. The path's own attributes show a link on Windows and a
 * Unix link to a folder under Wine; the handle, opened on the link itself, shows one on
 * Windows when the path was swapped for a link in between. */
static bool folder_is_users_real_folder(const wchar_t *folder) {
  wchar_t path[LONG_PATH_UNITS];
  long_path(path, folder, NULL);
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  HANDLE handle = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  /* The attributes alone: the call for all of a file's information also asks for its
   * volume's serial number, which under Wine is a round trip to another process. */
  FILE_BASIC_INFO information;
  bool real = GetFileInformationByHandleEx(handle, FileBasicInfo, &information, sizeof information) &&
              !(information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && folder_is_users_own(handle);
  CloseHandle(handle);
  return real;
}

/* The cache folder may be run from: held first, so that it stays what was checked, then
 * a real folder of the user's, whose record carries the payload's token and lists what is
 * there. Otherwise released. */
static bool use_cache_folder(void) {
  if (!hold_cache(cache_directory)) return false;
  if (folder_is_users_real_folder(cache_directory) && extraction_cache_is_complete(cache_directory)) {
    run_from_cache();
    return true;
  }
  release_cache();
  return false;
}

bool reuse_extraction_cache(void) {
  if (launcher_role != ROLE_PARENT || !cache_built_in()) return false;
  /* Without a token this user never stored this payload's cache: nothing there is ours. */
  if (!read_cache_token(build_payload_hash, cache_token) || !use_cache_folder()) return false;
  /* The application runs from the cache folder, as a child told of it would. */
  copy_bounded(extraction_directory, cache_directory, EXTRACTION_DIRECTORY_UNITS);
  return true;
}

/* A folder that a launcher of this user made (it is the user's, and marked), that is no
 * link and that no run uses: only such a folder is ever moved aside. */
static bool cache_may_be_replaced(void) {
  wchar_t path[LONG_PATH_UNITS];
  long_path(path, cache_directory, CACHE_MARKER_NAME);
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         folder_is_users_real_folder(cache_directory) && !cache_in_use(cache_directory);
}

/* Renames a folder, trying again while a file in it is held (access denied, or a sharing
 * violation) and nothing has taken the new name: a folder there is another run's, and
 * waiting would not change that. */
static bool rename_folder(const wchar_t *from, const wchar_t *to) {
  wchar_t long_from[LONG_PATH_UNITS], long_to[LONG_PATH_UNITS];
  long_path(long_from, from, NULL);
  long_path(long_to, to, NULL);
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(long_from, long_to, 0)) return true;
    DWORD code = GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == RENAME_ATTEMPTS ||
        GetFileAttributesW(long_to) != INVALID_FILE_ATTRIBUTES) {
      return false;
    }
    Sleep(RENAME_PAUSE_MILLISECONDS);
  }
}

/* The damaged folder is moved aside under a name of this run's, ours takes its place, and
 * the damaged one takes our folder's name, so that this run's clean-up removes it as it
 * removes any run's own folder. Whatever else happens, the damaged folder is this run's to
 * remove: where it cannot take our name it goes at once. When our folder cannot be put in
 * place this run keeps running from it. */
static void replace_damaged_cache(void) {
  wchar_t aside[CACHE_DIRECTORY_UNITS];
  copy_bounded(aside, cache_directory, CACHE_DIRECTORY_UNITS);
  append_run_suffix(aside, L".old-");
  if (!rename_folder(cache_directory, aside)) return;
  if (rename_folder(extraction_directory, cache_directory)) {
    if (!rename_folder(aside, extraction_directory)) delete_directory_tree(aside, NULL);
    hold_cache(cache_directory);
    run_from_cache();
    return;
  }
  /* Another run placed its folder in the moment between: use it when it is sound. */
  delete_directory_tree(aside, NULL);
  use_cache_folder();
}

bool store_extraction_cache(void) {
  if (!cache_built_in()) return true;
  /* No token, no proof that the folder is ours: it would never be reused. */
  if (!make_cache_token(build_payload_hash, cache_token)) return true;
  if (!write_completion_record()) return false;
  if (rename_folder(extraction_directory, cache_directory)) {
    hold_cache(cache_directory);
    run_from_cache();
  } else if (!use_cache_folder() && cache_may_be_replaced()) {
    replace_damaged_cache(); /* otherwise this run's folder serves, and goes at its end */
  }
  return true;
}
