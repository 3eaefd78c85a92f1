#include "launcher/tree_removal.h"

#include <windows.h>
/* After windows.h, whose types it uses. */
#include <userenv.h>

#include "paths/path_buffer.h"
#include "paths/template_expansion.h"

/* The longest path the "\\?\" form reaches, terminator included. */
#define WALK_PATH_UNITS 32768
/* Folders deeper than this below the directory are left in place: the launcher's own
 * entries reach about 2,000 levels at most (4,095 units of two each). */
#define WALK_DEPTH_LIMIT 4096
#define FOLDER_PATH_UNITS 4096
/* One folder's listing is read in pieces of this size. */
#define LISTING_BYTES 8192
/* Where handles resolve paths (see walk.check_names), a folder deeper than this below the
 * directory is moved up to it before the walk goes in. */
#define MOVE_UP_DEPTH 16
/* Threads that delete the files and links of the folder being listed, beside the walker:
 * most of an entry's cost is waiting for the system's answers, which threads overlap.
 * Under Wine every answer comes from one server thread, which also does the file system's
 * part of each removal; three deleters keep it busy (measured: about a tenth less than one
 * deleter, and little more from a fourth). */
#define DELETER_THREADS 3
/* Entries handed over and not yet taken; the walker deletes an entry itself when they are
 * all taken. */
#define HANDED_ENTRIES 32
/* The longest name a handed entry holds; an entry with a longer one is deleted by the
 * walker. */
#define HANDED_NAME_UNITS 256
/* A deleter only calls the system: it needs little of the stack it reserves. */
#define DELETER_STACK_BYTES (64 * 1024)

/* Native status codes the walk tells apart. */
#define STATUS_OK 0L
#define STATUS_NO_MORE_FILES ((LONG)0x80000006)
#define STATUS_OBJECT_NAME_NOT_FOUND ((LONG)0xC0000034)
#define STATUS_OBJECT_NAME_COLLISION ((LONG)0xC0000035)
#define STATUS_OBJECT_PATH_NOT_FOUND ((LONG)0xC000003A)
#define STATUS_DELETE_PENDING_ ((LONG)0xC0000056)
#define STATUS_CANNOT_DELETE ((LONG)0xC0000121)
/* Native information classes and flags. */
#define CLASS_DIRECTORY_INFORMATION 1
#define CLASS_BASIC_INFORMATION 4
#define CLASS_RENAME_INFORMATION 10
#define CLASS_DISPOSITION_INFORMATION 13
#define OBJECT_NAME_INFORMATION_CLASS 1
#define CLASS_DISPOSITION_INFORMATION_EX 64
#define CLASS_FS_ATTRIBUTE_INFORMATION 5
#define DISPOSITION_DELETE 0x1
#define DISPOSITION_POSIX_SEMANTICS 0x2
#define DISPOSITION_IGNORE_READONLY 0x10
#define VOLUME_SUPPORTS_LINKS 0x80 /* FILE_SUPPORTS_REPARSE_POINTS */
#define OPEN_DIRECTORY 0x1        /* FILE_DIRECTORY_FILE */
#define OPEN_SYNCHRONOUS 0x20     /* FILE_SYNCHRONOUS_IO_NONALERT */
#define OPEN_FOR_BACKUP 0x4000    /* FILE_OPEN_FOR_BACKUP_INTENT */
#define OPEN_THE_LINK 0x200000    /* FILE_OPEN_REPARSE_POINT */
#define SHARE_ALL (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
/* Deletion, the right to clear attributes, and for folders their listing. */
#define ENTRY_ACCESS (DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE)
#define FOLDER_ACCESS (ENTRY_ACCESS | FILE_LIST_DIRECTORY)

struct native_status_block {
  union {
    LONG status;
    void *pointer;
  };
  ULONG_PTR information;
};
struct native_text {
  USHORT length;
  USHORT maximum_length;
  wchar_t *buffer;
};
struct native_object {
  ULONG length;
  HANDLE root;
  struct native_text *name;
  ULONG attributes;
  void *security;
  void *quality_of_service;
};
/* One record of a folder's listing (the system's FILE_DIRECTORY_INFORMATION). */
struct listed_record {
  ULONG next;
  ULONG index;
  LARGE_INTEGER times[4];
  LARGE_INTEGER end_of_file;
  LARGE_INTEGER allocation;
  ULONG attributes;
  ULONG name_bytes;
  wchar_t name[1];
};
/* A new name for an open entry (the system's FILE_RENAME_INFORMATION). */
struct rename_request {
  BOOLEAN replace;
  HANDLE root;
  ULONG name_bytes;
  wchar_t name[20]; /* ".removing-" and up to ten digits */
};

typedef LONG(NTAPI open_file_function)(HANDLE *, ACCESS_MASK, struct native_object *, struct native_status_block *,
                                        ULONG, ULONG);
typedef LONG(NTAPI query_directory_function)(HANDLE, HANDLE, void *, void *, struct native_status_block *, void *,
                                              ULONG, int, BOOLEAN, struct native_text *, BOOLEAN);
typedef LONG(NTAPI query_information_function)(HANDLE, struct native_status_block *, void *, ULONG, int);
typedef LONG(NTAPI query_object_function)(HANDLE, int, void *, ULONG, ULONG *);

tree_set_information_function *tree_set_information_file;
/* ntdll is in every process: taken by name, it adds nothing to what the child loads. */
static open_file_function *open_file;
static query_directory_function *query_directory;
static query_object_function *query_object;
static query_information_function *query_volume;

static bool resolve_native_calls(void) {
  static INIT_ONCE resolved = INIT_ONCE_STATIC_INIT;
  BOOL pending = FALSE;
  if (!InitOnceBeginInitialize(&resolved, 0, &pending, NULL)) return false;
  if (pending) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    open_file = (open_file_function *)(void *)GetProcAddress(ntdll, "NtOpenFile");
    query_directory = (query_directory_function *)(void *)GetProcAddress(ntdll, "NtQueryDirectoryFile");
    query_object = (query_object_function *)(void *)GetProcAddress(ntdll, "NtQueryObject");
    query_volume = (query_information_function *)(void *)GetProcAddress(ntdll, "NtQueryVolumeInformationFile");
    if (tree_set_information_file == NULL) {
      tree_set_information_file = (tree_set_information_function *)(void *)GetProcAddress(ntdll, "NtSetInformationFile");
    }
    InitOnceComplete(&resolved, 0, NULL);
  }
  return open_file != NULL && query_directory != NULL && query_object != NULL && query_volume != NULL &&
         tree_set_information_file != NULL;
}

/* What a handle resolves to, its units further on in `bytes`: one per thread that deletes. */
union resolved_name {
  struct native_text text;
  unsigned char bytes[sizeof(struct native_text) + WALK_PATH_UNITS * sizeof(wchar_t)];
};

/* A folder being emptied, open for its listing and its own deletion. */
struct walk_level {
  HANDLE folder;
  size_t path_start, path_end; /* its path below the directory: walk.relative[path_start, path_end) */
  int path_depth;             /* the folders in that path */
  DWORD attributes;           /* as its own folder listed it */
  unsigned char *listing;     /* the piece of its listing in hand */
  ULONG listing_at;           /* offset of the next record in it */
  bool listing_read;          /* the piece holds records not yet taken */
  bool listing_ended;
  bool complete;              /* nothing below it was left */
};

/* One walk at a time: its buffers are large and the clean-up can run on several threads. */
static SRWLOCK walk_lock = SRWLOCK_INIT;
static struct {
  wchar_t long_root[WALK_PATH_UNITS];  /* "\\?\" form of the directory */
  /* The paths of the open folders and of the entry in hand, relative to the directory
   * ("\a\b"), as segments of one buffer (see struct walk_level); compared with what a
   * handle resolves to only on volumes that follow links when asked not to. */
  wchar_t relative[WALK_PATH_UNITS];
  /* The volume says it keeps no links, while links may be there and be followed (Wine's
   * volumes, over Unix folders): every entry is checked by name, and deep folders are moved
   * up, since an open there resolves the entry's whole path. */
  bool check_names;
  wchar_t root_final[WALK_PATH_UNITS];  /* the directory as the file system resolves it */
  size_t root_final_length;
  union resolved_name name; /* the walker's own */
  unsigned moved; /* folders moved up so far: the next one's name */
  bool marker_listed;         /* the directory lists RUN_MARKER_NAME: it goes last */
  DWORD marker_attributes;
  /* The volume refused POSIX deletion once: the rest of the walk asks no more. Set by any
   * thread of the walk. */
  volatile LONG posix_refused;
  const struct removal_retries *retries;
  int attempts_left; /* taken under retry_lock */
  struct walk_level levels[WALK_DEPTH_LIMIT];
  int depth;
} walk;

static bool same_text(const wchar_t *a, size_t a_length, const wchar_t *b, size_t b_length) {
  return CompareStringOrdinal(a, (int)a_length, b, (int)b_length, TRUE) == CSTR_EQUAL;
}

/* True when `outer` is `path` or a folder that holds it. */
static bool is_same_or_above(const wchar_t *outer, const wchar_t *path) {
  size_t outer_length = wcslen(outer), path_length = wcslen(path);
  while (outer_length > 0 && outer[outer_length - 1] == L'\\') --outer_length;
  if (outer_length == 0 || outer_length > path_length) return false;
  if (!same_text(outer, outer_length, path, outer_length)) return false;
  return path_length == outer_length || path[outer_length] == L'\\';
}

/* "X:\" or "\\server\share\": the length of the part that names a drive or share, or 0. */
static size_t root_part_length(const wchar_t *path) {
  if (((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
      path[2] == L'\\') {
    return 3;
  }
  /* "\\?\" and "\\.\" name no server: such paths skip the system's checks. */
  if (path[0] != L'\\' || path[1] != L'\\' || path[2] == L'?' || path[2] == L'.') return 0;
  const wchar_t *server_end = wcschr(path + 2, L'\\');
  if (server_end == NULL || server_end == path + 2) return 0;
  const wchar_t *share_end = wcschr(server_end + 1, L'\\');
  if (share_end == NULL || share_end == server_end + 1) return 0;
  return (size_t)(share_end - path) + 1;
}

/* Non-empty components, none "." or "..", no '/' and nothing after a "\\?\" or "\\.\". */
static bool has_plain_components(const wchar_t *components) {
  const wchar_t *start = components;
  for (const wchar_t *p = components;; ++p) {
    if (*p == L'/' || *p == L'?' || *p == L'*') return false;
    if (*p != L'\\' && *p != L'\0') continue;
    size_t length = (size_t)(p - start);
    if (length == 0 || (length == 1 && start[0] == L'.') || (length == 2 && start[0] == L'.' && start[1] == L'.')) {
      return false;
    }
    if (*p == L'\0') return true;
    start = p + 1;
  }
}

/* The user's profile folder as the system records it for the process's token: not from
 * the environment, which whoever starts the process sets, and not through the shell
 * library, which would load at every clean-up. */
static bool find_profile_folder(wchar_t *folder, DWORD units) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BOOL found = GetUserProfileDirectoryW(token, folder, &units);
  CloseHandle(token);
  return found;
}

bool directory_may_be_deleted(const wchar_t *directory) {
  if (directory == NULL || directory[0] == L'\0') return false;
  size_t root = root_part_length(directory);
  if (root == 0 || directory[root] == L'\0' || !has_plain_components(directory + root)) return false;
  wchar_t folder[FOLDER_PATH_UNITS];
  /* Without the folder's name there is nothing to compare with: delete nothing. */
  if (!expand_template_path(folder, L"{TEMP}", FOLDER_PATH_UNITS)) return false;
  if (is_same_or_above(directory, folder)) return false;
  if (!find_profile_folder(folder, FOLDER_PATH_UNITS)) return false;
  return !is_same_or_above(directory, folder);
}

static bool is_gone(LONG status) {
  return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND ||
         status == STATUS_DELETE_PENDING_;
}

/* The threads of a walk share its attempts, and pause one at a time. */
static SRWLOCK retry_lock = SRWLOCK_INIT;

/* Whether the walk may try a refused entry once more, after a pause. */
static bool pause_before_retry(void) {
  AcquireSRWLockExclusive(&retry_lock);
  bool again = walk.retries != NULL && walk.attempts_left > 0;
  if (again) {
    --walk.attempts_left;
    walk.retries->pause(walk.retries->pause_milliseconds);
  }
  ReleaseSRWLockExclusive(&retry_lock);
  return again;
}

/* The entry of that name in the open folder, itself and not what a link names. */
static LONG open_relative(HANDLE folder, const wchar_t *name, size_t units, ACCESS_MASK access, ULONG options,
                          HANDLE *entry) {
  struct native_text text = {(USHORT)(units * sizeof(wchar_t)), (USHORT)(units * sizeof(wchar_t)), (wchar_t *)name};
  struct native_object object = {sizeof object, folder, &text, 0, NULL, NULL};
  struct native_status_block status_block;
  *entry = NULL;
  return open_file(entry, access, &object, &status_block, SHARE_ALL,
                   options | OPEN_THE_LINK | OPEN_SYNCHRONOUS | OPEN_FOR_BACKUP);
}

/* Appends "\name" to walk.relative after its first `length` units; false when it would
 * not fit. */
static bool enter_relative(size_t length, const wchar_t *name, size_t units) {
  if (length + 1 + units >= WALK_PATH_UNITS) return false;
  walk.relative[length] = L'\\';
  wmemcpy(walk.relative + length + 1, name, units);
  walk.relative[length + 1 + units] = L'\0';
  return true;
}

/* Whether the open handle is the entry `last` in the folder whose path below the directory
 * is walk.relative[start, end), itself. Only on volumes that follow links when asked not to
 * is it asked: there the handle resolves to the directory's own resolved name followed by
 * the same names, and a handle that went through a link resolves to what the link names. */
static bool handle_is_entry_itself(union resolved_name *resolved, HANDLE entry, size_t start, size_t end,
                                   const wchar_t *last, size_t last_units) {
  if (!walk.check_names) return true;
  ULONG bytes;
  if (query_object(entry, OBJECT_NAME_INFORMATION_CLASS, resolved, sizeof *resolved, &bytes) < 0) return false;
  size_t units = resolved->text.length / sizeof(wchar_t);
  const wchar_t *name = resolved->text.buffer;
  size_t root = walk.root_final_length, folder = end - start;
  return units == root + folder + 1 + last_units && same_text(name, root, walk.root_final, root) &&
         (folder == 0 || same_text(name + root, folder, walk.relative + start, folder)) &&
         name[root + folder] == L'\\' && same_text(name + root + folder + 1, last_units, last, last_units);
}

/* Marks the entry for deletion when its handle closes: with POSIX semantics (it leaves its
 * folder at once, even while another process holds it) and whatever its read-only
 * attribute, where the volume has them; otherwise clearing a read-only attribute that
 * refuses it. */
static LONG mark_for_deletion(HANDLE entry, DWORD listed_attributes) {
  struct native_status_block status_block;
  if (!walk.posix_refused) {
    ULONG flags = DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS | DISPOSITION_IGNORE_READONLY;
    LONG status = tree_set_information_file(entry, &status_block, &flags, sizeof flags, CLASS_DISPOSITION_INFORMATION_EX);
    /* Not an answer about the entry: a system or volume without the call (Wine 8 has none). */
    bool unsupported = status == (LONG)0xC000000D || status == (LONG)0xC0000002 || status == (LONG)0xC0000003 ||
                       status == (LONG)0xC00000BB;
    if (!unsupported) return status;
    InterlockedExchange(&walk.posix_refused, 1);
  }
  BOOLEAN delete_it = TRUE;
  LONG status = tree_set_information_file(entry, &status_block, &delete_it, sizeof delete_it, CLASS_DISPOSITION_INFORMATION);
  if (status == STATUS_CANNOT_DELETE && (listed_attributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO basic;
    ZeroMemory(&basic, sizeof basic); /* times of 0 stay as they are */
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    status = tree_set_information_file(entry, &status_block, &basic, sizeof basic, CLASS_BASIC_INFORMATION);
    if (status >= 0) {
      status = tree_set_information_file(entry, &status_block, &delete_it, sizeof delete_it, CLASS_DISPOSITION_INFORMATION);
    }
  }
  return status;
}

/* A file or a link in the open folder whose path below the directory is
 * walk.relative[start, end): gone when it is deleted or was gone already, or a deletion is
 * pending. */
static bool delete_entry(union resolved_name *resolved, HANDLE folder, size_t start, size_t end, const wchar_t *name,
                         size_t units, DWORD listed_attributes) {
  for (;;) {
    HANDLE entry;
    LONG status = open_relative(folder, name, units, ENTRY_ACCESS, 0, &entry);
    if (is_gone(status)) return true;
    if (status >= 0) {
      if (!handle_is_entry_itself(resolved, entry, start, end, name, units)) {
        CloseHandle(entry);
        return false;
      }
      status = mark_for_deletion(entry, listed_attributes);
      CloseHandle(entry);
      if (status >= 0 || is_gone(status)) return true;
    }
    if (!pause_before_retry()) return false;
  }
}

/* A file or link of the folder being listed, handed to a deleter thread. Its folder stays
 * open, and its folder's path in walk.relative stays as it is, until every entry handed
 * over is done (finish_handed_entries): the walker goes into a folder or leaves one only
 * then, so that what is handed over is always of the folder being listed, and entries go
 * in the order of the listing wherever a folder comes between them. */
struct handed_entry {
  HANDLE folder;
  size_t path_start, path_end;
  DWORD attributes;
  size_t units;
  wchar_t name[HANDED_NAME_UNITS];
};

static SRWLOCK hand_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE entry_handed = CONDITION_VARIABLE_INIT;
static CONDITION_VARIABLE entries_done = CONDITION_VARIABLE_INIT;
/* Under hand_lock. */
static struct {
  struct handed_entry waiting[HANDED_ENTRIES];
  int first, count;
  int busy;           /* entries taken and not yet done */
  bool failed;        /* an entry handed over was left */
  bool ending;        /* the deleters end once nothing waits */
} handed;
static HANDLE deleters[DELETER_THREADS];
static int deleter_count;
static bool deleters_tried;
static union resolved_name deleter_names[DELETER_THREADS];

static bool delete_handed(union resolved_name *resolved, const struct handed_entry *entry) {
  return delete_entry(resolved, entry->folder, entry->path_start, entry->path_end, entry->name, entry->units,
                      entry->attributes);
}

/* Takes the next waiting entry, deletes it without the lock, and records a failure; called
 * and returns with hand_lock held. */
static void delete_next_handed(union resolved_name *resolved) {
  struct handed_entry entry = handed.waiting[handed.first];
  handed.first = (handed.first + 1) % HANDED_ENTRIES;
  --handed.count;
  ++handed.busy;
  ReleaseSRWLockExclusive(&hand_lock);
  bool gone = delete_handed(resolved, &entry);
  AcquireSRWLockExclusive(&hand_lock);
  --handed.busy;
  if (!gone) handed.failed = true;
  if (handed.count == 0 && handed.busy == 0) WakeAllConditionVariable(&entries_done);
}

static DWORD WINAPI delete_handed_entries(void *resolved) {
  AcquireSRWLockExclusive(&hand_lock);
  for (;;) {
    while (handed.count == 0 && !handed.ending) SleepConditionVariableSRW(&entry_handed, &hand_lock, INFINITE, 0);
    if (handed.count == 0) break;
    delete_next_handed(resolved);
  }
  ReleaseSRWLockExclusive(&hand_lock);
  return 0;
}

/* The deleters start at the first entry handed over; a deleter that cannot be started
 * leaves its share to the walker. */
static void start_deleters(void) {
  deleters_tried = true;
  handed.ending = false;
  while (deleter_count < DELETER_THREADS) {
    HANDLE deleter = CreateThread(NULL, DELETER_STACK_BYTES, delete_handed_entries, &deleter_names[deleter_count],
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (deleter == NULL) break;
    deleters[deleter_count++] = deleter;
  }
}

/* Deletes the file or link of the folder being listed, or hands it to a deleter; true
 * when it is gone or handed over. */
static bool hand_over(const struct walk_level *level, const wchar_t *name, size_t units, DWORD listed_attributes) {
  if (!deleters_tried) start_deleters();
  if (deleter_count > 0 && units <= HANDED_NAME_UNITS) {
    AcquireSRWLockExclusive(&hand_lock);
    if (handed.count < HANDED_ENTRIES) {
      struct handed_entry *entry = &handed.waiting[(handed.first + handed.count) % HANDED_ENTRIES];
      entry->folder = level->folder;
      entry->path_start = level->path_start;
      entry->path_end = level->path_end;
      entry->attributes = listed_attributes;
      entry->units = units;
      wmemcpy(entry->name, name, units);
      ++handed.count;
      WakeConditionVariable(&entry_handed);
      ReleaseSRWLockExclusive(&hand_lock);
      return true;
    }
    ReleaseSRWLockExclusive(&hand_lock);
  }
  return delete_entry(&walk.name, level->folder, level->path_start, level->path_end, name, units, listed_attributes);
}

/* Returns once every entry handed over is done, the walker deleting waiting ones itself;
 * the folder being listed is incomplete when one of them was left. */
static void finish_handed_entries(struct walk_level *level) {
  if (deleter_count == 0) return;
  AcquireSRWLockExclusive(&hand_lock);
  for (;;) {
    if (handed.count > 0) {
      delete_next_handed(&walk.name);
    } else if (handed.busy > 0) {
      SleepConditionVariableSRW(&entries_done, &hand_lock, INFINITE, 0);
    } else {
      break;
    }
  }
  if (handed.failed) level->complete = false;
  handed.failed = false;
  ReleaseSRWLockExclusive(&hand_lock);
}

/* At the end of the walk, with nothing handed over left. */
static void end_deleters(void) {
  AcquireSRWLockExclusive(&hand_lock);
  handed.ending = true;
  WakeAllConditionVariable(&entry_handed);
  ReleaseSRWLockExclusive(&hand_lock);
  for (int i = 0; i < deleter_count; ++i) {
    WaitForSingleObject(deleters[i], INFINITE);
    CloseHandle(deleters[i]);
  }
  deleter_count = 0;
  deleters_tried = false;
}

static struct walk_level *push_level(HANDLE folder, size_t path_start, size_t path_end, int path_depth,
                                     DWORD listed_attributes) {
  struct walk_level *level = &walk.levels[walk.depth++];
  unsigned char *listing = level->listing; /* kept from an earlier level of this walk */
  *level = (struct walk_level){folder, path_start, path_end, path_depth, listed_attributes, listing, 0,
                               false, false, true};
  return level;
}

/* The next record of the folder's listing, read through its own handle; NULL at its end. */
static struct listed_record *next_listed(struct walk_level *level) {
  for (;;) {
    if (level->listing_read) {
      struct listed_record *record = (struct listed_record *)(level->listing + level->listing_at);
      if (record->next == 0) {
        level->listing_read = false;
      } else {
        level->listing_at += record->next;
      }
      return record;
    }
    if (level->listing_ended) return NULL;
    if (level->listing == NULL) level->listing = HeapAlloc(GetProcessHeap(), 0, LISTING_BYTES);
    struct native_status_block status_block;
    LONG status = level->listing == NULL ? STATUS_NO_MORE_FILES
                                         : query_directory(level->folder, NULL, NULL, NULL, &status_block, level->listing,
                                                           LISTING_BYTES, CLASS_DIRECTORY_INFORMATION, FALSE, NULL, FALSE);
    if (status < 0 || status == STATUS_NO_MORE_FILES || level->listing == NULL) {
      if (status != STATUS_NO_MORE_FILES || level->listing == NULL) level->complete = false;
      level->listing_ended = true;
      return NULL;
    }
    level->listing_read = true;
    level->listing_at = 0;
  }
}

/* Moves a deep folder, open and checked, to the directory under a name of the walk's own,
 * so that what lies below it is opened through short paths; a name left by an earlier walk
 * that was cut short is passed over. The folder stays where it is when the move is refused
 * (a file inside held open on Windows). */
static void move_up(struct walk_level *level) {
  struct rename_request request = {FALSE, walk.levels[0].folder, 0, L".removing-"};
  size_t start = walk.levels[walk.depth - 2].path_end, units;
  LONG status;
  do {
    units = 10;
    wchar_t digits[10];
    size_t count = 0;
    for (unsigned n = walk.moved++; count == 0 || n != 0; n /= 10) digits[count++] = (wchar_t)(L'0' + n % 10);
    while (count > 0) request.name[units++] = digits[--count];
    request.name_bytes = (ULONG)(units * sizeof(wchar_t));
    if (start + 1 + units >= WALK_PATH_UNITS) return;
    struct native_status_block status_block;
    status = tree_set_information_file(level->folder, &status_block, &request, sizeof request, CLASS_RENAME_INFORMATION);
  } while (status == STATUS_OBJECT_NAME_COLLISION);
  if (status < 0) return;
  walk.relative[start] = L'\\';
  wmemcpy(walk.relative + start + 1, request.name, units);
  level->path_start = start;
  level->path_end = start + 1 + units;
  level->path_depth = 1;
}

/* A folder to walk into, opened as itself; true when it is open or was gone already. Its
 * path is at the end of walk.relative. */
static bool enter_folder(const wchar_t *name, size_t units, DWORD listed_attributes) {
  if (walk.depth == WALK_DEPTH_LIMIT) return false;
  const struct walk_level *parent = &walk.levels[walk.depth - 1];
  for (;;) {
    HANDLE folder;
    LONG status = open_relative(parent->folder, name, units, FOLDER_ACCESS, OPEN_DIRECTORY, &folder);
    if (is_gone(status)) return true;
    if (status >= 0) {
      size_t path_end = parent->path_end + 1 + units;
      if (!handle_is_entry_itself(&walk.name, folder, parent->path_start, parent->path_end, name, units)) {
        CloseHandle(folder);
        return false;
      }
      struct walk_level *level = push_level(folder, parent->path_start, path_end, parent->path_depth + 1, listed_attributes);
      if (walk.check_names && level->path_depth > MOVE_UP_DEPTH) move_up(level);
      return true;
    }
    if (!pause_before_retry()) return false;
  }
}

/* Deletes the emptied folder (unless something below it was left) and closes it. */
static bool leave_folder(struct walk_level *level) {
  bool gone = false;
  while (level->complete) {
    LONG status = mark_for_deletion(level->folder, level->attributes);
    if (status >= 0 || is_gone(status)) {
      gone = true;
      break;
    }
    if (!pause_before_retry()) break;
  }
  CloseHandle(level->folder);
  return gone;
}

static bool is_dot_name(const wchar_t *name, size_t units) {
  return (units == 1 && name[0] == L'.') || (units == 2 && name[0] == L'.' && name[1] == L'.');
}

#define RUN_MARKER_UNITS (sizeof RUN_MARKER_NAME / sizeof(wchar_t) - 1)

static bool is_marker_name(const wchar_t *name, size_t units) {
  return units == RUN_MARKER_UNITS && wmemcmp(name, RUN_MARKER_NAME, units) == 0;
}

/* Depth first without recursion: files and links as they are listed, folders once their
 * listing is done. Entries that cannot go are left, and the walk goes on; true when the
 * directory itself is gone. */
static bool delete_walked_tree(void) {
  bool root_gone = false;
  while (walk.depth > 0) {
    struct walk_level *level = &walk.levels[walk.depth - 1];
    struct listed_record *record = next_listed(level);
    if (record == NULL) {
      finish_handed_entries(level);
      /* Kept while anything else is left, so that a later sweep still finds the rest. */
      if (walk.depth == 1 && walk.marker_listed && level->complete) {
        if (!enter_relative(level->path_end, RUN_MARKER_NAME, RUN_MARKER_UNITS) ||
            !delete_entry(&walk.name, level->folder, level->path_start, level->path_end, RUN_MARKER_NAME,
                          RUN_MARKER_UNITS, walk.marker_attributes)) {
          level->complete = false;
        }
      }
      bool gone = leave_folder(level);
      if (--walk.depth == 0) {
        root_gone = gone;
      } else if (!gone) {
        walk.levels[walk.depth - 1].complete = false;
      }
      continue;
    }
    size_t units = record->name_bytes / sizeof(wchar_t);
    if (is_dot_name(record->name, units)) continue;
    if (walk.depth == 1 && is_marker_name(record->name, units)) {
      walk.marker_listed = true;
      walk.marker_attributes = record->attributes;
      continue;
    }
    if (!enter_relative(level->path_end, record->name, units)) {
      level->complete = false;
      continue;
    }
    DWORD attributes = record->attributes;
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folder) finish_handed_entries(level);
    bool done = folder ? enter_folder(record->name, units, attributes) : hand_over(level, record->name, units, attributes);
    if (!done) level->complete = false;
  }
  return root_gone;
}

/* The attributes of the directory's own entry as its folder lists it, which shows a link
 * as a link even where opening it follows it; false when there is nothing. */
static bool listed_attributes(DWORD *attributes) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(walk.long_root, FindExInfoBasic, &found, FindExSearchNameMatch, NULL, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  *attributes = found.dwFileAttributes;
  return true;
}

/* Whether handles of this volume may go through links that the walk asked not to follow
 * (a volume that says it keeps none, as Wine's do, while Unix links are there); then the
 * directory's resolved name is taken for the comparisons. */
static bool prepare_name_checks(HANDLE root) {
  struct native_status_block status_block;
  struct {
    ULONG attributes;
    LONG longest_component;
    ULONG name_bytes;
    wchar_t name[64];
  } volume;
  walk.check_names = query_volume(root, &status_block, &volume, sizeof volume, CLASS_FS_ATTRIBUTE_INFORMATION) < 0 ||
                     !(volume.attributes & VOLUME_SUPPORTS_LINKS);
  if (!walk.check_names) return true;
  ULONG bytes;
  if (query_object(root, OBJECT_NAME_INFORMATION_CLASS, &walk.name, sizeof walk.name, &bytes) < 0) return false;
  walk.root_final_length = walk.name.text.length / sizeof(wchar_t);
  wmemcpy(walk.root_final, walk.name.text.buffer, walk.root_final_length);
  return true;
}

static HANDLE open_root(void) {
  for (;;) {
    HANDLE root = CreateFileW(walk.long_root, FOLDER_ACCESS, SHARE_ALL, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (root != INVALID_HANDLE_VALUE || !pause_before_retry()) return root;
  }
}

static enum tree_removal_result delete_locked(void) {
  DWORD attributes = 0;
  if (!listed_attributes(&attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return TREE_GONE;
  HANDLE root = open_root();
  if (root == INVALID_HANDLE_VALUE) return TREE_REMAINS;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    /* A link put where the directory was: the link may go, what it names stays. */
    FILE_ATTRIBUTE_TAG_INFO tag;
    bool as_link = GetFileInformationByHandleEx(root, FileAttributeTagInfo, &tag, sizeof tag) &&
                   (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    LONG status = as_link ? mark_for_deletion(root, attributes) : -1;
    CloseHandle(root);
    return status >= 0 ? TREE_GONE : TREE_REMAINS;
  }
  if (!prepare_name_checks(root)) {
    CloseHandle(root);
    return TREE_REMAINS;
  }
  walk.relative[0] = L'\0';
  walk.moved = 0;
  walk.marker_listed = false;
  push_level(root, 0, 0, 0, attributes);
  bool gone = delete_walked_tree();
  end_deleters();
  return gone ? TREE_GONE : TREE_REMAINS;
}

/* The listing buffers of the deepest walk so far go back at its end. */
static void free_listings(void) {
  for (int i = 0; i < WALK_DEPTH_LIMIT && walk.levels[i].listing != NULL; ++i) {
    HeapFree(GetProcessHeap(), 0, walk.levels[i].listing);
    walk.levels[i].listing = NULL;
  }
}

enum tree_removal_result delete_directory_tree(const wchar_t *directory, const struct removal_retries *retries) {
  if (!directory_may_be_deleted(directory)) return TREE_REFUSED;
  if (!resolve_native_calls()) return TREE_REMAINS;
  AcquireSRWLockExclusive(&walk_lock);
  copy_long_form(walk.long_root, directory, WALK_PATH_UNITS);
  walk.retries = retries;
  walk.attempts_left = retries != NULL ? retries->further_attempts : 0;
  walk.posix_refused = 0;
  enum tree_removal_result result = delete_locked();
  free_listings();
  ReleaseSRWLockExclusive(&walk_lock);
  return result;
}
