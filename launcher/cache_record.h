/* The cache's completion record read back: the text that a finished cache folder holds in
 * vornix-onefile.complete (its layout and version: format/cache_record.h), checked line by
 * line. Plain C over UTF-16 units, with no call of the system's and none of the C library's
 * wide-string functions, so that it builds for the host as well (with a 16-bit wchar_t),
 * where it is fuzzed (with the entry-name check, launcher/entry_names.c). */
#ifndef VORNIX_LAUNCHER_CACHE_RECORD_H
#define VORNIX_LAUNCHER_CACHE_RECORD_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif


struct recorded_file {
  const wchar_t *name;
  uint64_t size;
  uint64_t line; /* among equal names the last line holds */
};

struct cache_record {
  struct recorded_file *files; /* sorted by name, one per name; free() it */
  uint64_t count;
};

/* Reads the record text, NUL-terminated, cutting it into lines in place (the names point
 * into it). True when the record is of this launcher's version (CACHE_RECORD_VERSION), this
 * payload's (hash), carries its cache token, is whole (its count and total agree with its
 * lines, and nothing follows them) and lists only names that an extraction writes
 * (entry_name_is_safe: each stays below the folder, and is looked up there as it stands).
 * record->files is to be freed either way. */
bool parse_cache_record(wchar_t *text, const wchar_t *payload_hash, const wchar_t *token, struct cache_record *record);

#ifdef __cplusplus
}
#endif

#endif
