/* Which entries of a payload may meet an earlier one on disk.
 *
 * The parent's writers write entries side by side, in no fixed order between them. Two
 * entries whose names the file system takes as one file, or an entry that names a folder
 * where an earlier entry put a file (or the other way round), must still end as when one
 * writer wrote them in payload order: the later file replaces the earlier one, and a file
 * in the way of a folder makes the later entry fail, with its message. Such an entry waits
 * until every entry before it is written; all others go ahead.
 *
 * Names are compared by a key that every two names the system may take as one share,
 * whatever its case rules: the ASCII letters upper-cased; trailing dots and spaces of each
 * component dropped; every unit outside ASCII, and the letters I, K and S (which letters
 * outside ASCII upper- or lower-case to, such as the dotless i and the Kelvin sign), made
 * one and the same unit. A component holding '~' may be another file's short name: such an
 * entry always waits. The keys are kept as 64-bit hashes: names that merely share a hash
 * wait needlessly, nothing worse. Where memory for the keys runs out, every later entry
 * waits. */
#ifndef VORNIX_LAUNCHER_ENTRY_OVERLAP_H
#define VORNIX_LAUNCHER_ENTRY_OVERLAP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A set of 64-bit key hashes (0 marks a free slot). */
struct key_set {
  uint64_t *slots;
  size_t capacity;
  size_t count;
};

/* The keys of the entries seen so far: their files, and the folders on their paths. Zero
 * is an empty table. */
struct entry_keys {
  struct key_set files;
  struct key_set folders;
  bool out_of_memory;
};

/* Whether the entry named so (a safe relative name, backslash-separated) may meet an
 * entry before it; remembers its keys either way. */
bool entry_may_meet_earlier(struct entry_keys *keys, const wchar_t *name);
void forget_entry_keys(struct entry_keys *keys);

#ifdef __cplusplus
}
#endif

#endif
