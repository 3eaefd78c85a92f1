#include "launcher/entry_overlap.h"

#include <stdlib.h>

/* A power of two: slots are found by the hash's low bits. */
#define KEY_SET_FIRST_CAPACITY 1024
#define FNV_OFFSET_BASIS 14695981039346656037ull
#define FNV_PRIME 1099511628211ull
/* The unit that every unit outside ASCII, and I, K and S, stand as in a key. */
#define SHARED_UNIT 0xFFFFu

static uint64_t key_unit(wchar_t unit) {
  if (unit >= L'a' && unit <= L'z') unit = (wchar_t)(unit - L'a' + L'A');
  if (unit >= 0x80 || unit == L'I' || unit == L'K' || unit == L'S') return SHARED_UNIT;
  return unit;
}

/* FNV-1a over the unit's two bytes. */
static uint64_t mix(uint64_t hash, uint64_t unit) {
  hash = (hash ^ (unit & 0xFF)) * FNV_PRIME;
  return (hash ^ (unit >> 8)) * FNV_PRIME;
}

static uint64_t stored(uint64_t hash) { return hash != 0 ? hash : 1; }

static bool set_contains(const struct key_set *set, uint64_t hash) {
  if (set->capacity == 0) return false;
  uint64_t key = stored(hash);
  for (size_t at = (size_t)key & (set->capacity - 1);; at = (at + 1) & (set->capacity - 1)) {
    if (set->slots[at] == key) return true;
    if (set->slots[at] == 0) return false;
  }
}

static void place(uint64_t *slots, size_t capacity, uint64_t key) {
  size_t at = (size_t)key & (capacity - 1);
  while (slots[at] != 0 && slots[at] != key) at = (at + 1) & (capacity - 1);
  slots[at] = key;
}

/* False when the set would have to grow and no memory is left. */
static bool set_insert(struct key_set *set, uint64_t hash) {
  if (set_contains(set, hash)) return true;
  if (2 * (set->count + 1) > set->capacity) {
    size_t capacity = set->capacity != 0 ? 2 * set->capacity : KEY_SET_FIRST_CAPACITY;
    uint64_t *slots = calloc(capacity, sizeof *slots);
    if (slots == NULL) return false;
    for (size_t i = 0; i < set->capacity; ++i) {
      if (set->slots[i] != 0) place(slots, capacity, set->slots[i]);
    }
    free(set->slots);
    set->slots = slots;
    set->capacity = capacity;
  }
  place(set->slots, set->capacity, stored(hash));
  set->count += 1;
  return true;
}

bool entry_may_meet_earlier(struct entry_keys *keys, const wchar_t *name) {
  bool meets = false;
  uint64_t hash = FNV_OFFSET_BASIS;
  const wchar_t *component = name;
  for (;;) {
    const wchar_t *end = component;
    while (*end != L'\0' && *end != L'\\') ++end;
    const wchar_t *kept = end;
    while (kept > component && (kept[-1] == L'.' || kept[-1] == L' ')) --kept;
    for (const wchar_t *p = component; p < end; ++p) meets = meets || *p == L'~';
    for (const wchar_t *p = component; p < kept; ++p) hash = mix(hash, key_unit(*p));
    if (*end == L'\0') break;
    /* A folder on the entry's path, where an earlier file may stand. */
    meets = meets || set_contains(&keys->files, hash);
    if (!set_insert(&keys->folders, hash)) keys->out_of_memory = true;
    hash = mix(hash, L'\\');
    component = end + 1;
  }
  meets = meets || set_contains(&keys->files, hash) || set_contains(&keys->folders, hash);
  if (!set_insert(&keys->files, hash)) keys->out_of_memory = true;
  return meets || keys->out_of_memory;
}

void forget_entry_keys(struct entry_keys *keys) {
  free(keys->files.slots);
  free(keys->folders.slots);
  *keys = (struct entry_keys){{NULL, 0, 0}, {NULL, 0, 0}, false};
}
