#include "launcher/tree_removal.h"

#include <windows.h>

#include "paths/path_buffer.h"
#include "paths/template_expansion.h"

/* The longest path the "\\?\" form reaches, terminator included. */
#define WALK_PATH_UNITS 32768
/* Folders deeper than this below the directory are left in place: the launcher's own
 * entries reach about 2,000 levels at most (4,095 units of two each). */
#define WALK_DEPTH_LIMIT 4096
#define FOLDER_PATH_UNITS 4096

/* A folder being emptied. No handle of the folder stays open meanwhile: a listing cannot
 * be opened while a handle with deletion access is (Wine refuses it as a sharing
 * violation), so the folder is checked when it is entered and again when it is deleted. */
struct walk_level {
  HANDLE search;       /* its listing: NULL before the first entry, INVALID_HANDLE_VALUE after */
  size_t path_length;  /* the folder's path length in walk.path */
  DWORD attributes;    /* as its own folder listed it */
};

/* One walk at a time: its buffers are large and the clean-up can run on several threads. */
static SRWLOCK walk_lock = SRWLOCK_INIT;
static struct {
  wchar_t path[WALK_PATH_UNITS];      /* "\\?\" form of the entry in hand */
  size_t root_length;
  wchar_t root_final[WALK_PATH_UNITS];  /* the directory as the file system resolves it */
  size_t root_final_length;
  ULONGLONG root_volume;
  wchar_t resolved[WALK_PATH_UNITS];    /* an entry as the file system resolves it */
  union {
    FILE_NAME_INFO info;
    unsigned char bytes[sizeof(FILE_NAME_INFO) + WALK_PATH_UNITS * sizeof(wchar_t)];
  } name;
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

bool directory_may_be_deleted(const wchar_t *directory) {
  if (directory == NULL || directory[0] == L'\0') return false;
  size_t root = root_part_length(directory);
  if (root == 0 || directory[root] == L'\0' || !has_plain_components(directory + root)) return false;
  static const wchar_t *const user_folders[] = {L"{TEMP}", L"{HOME}"};
  for (size_t i = 0; i < sizeof user_folders / sizeof *user_folders; ++i) {
    wchar_t folder[FOLDER_PATH_UNITS];
    /* Without the folder's name there is nothing to compare with: delete nothing. */
    if (!expand_template_path(folder, user_folders[i], FOLDER_PATH_UNITS)) return false;
    if (is_same_or_above(directory, folder)) return false;
  }
  return true;
}

/* Appends "\name" to the walk's path; false when it would not fit. */
static bool enter_name(const wchar_t *name) {
  size_t length = wcslen(walk.path), added = wcslen(name);
  if (length + 1 + added >= WALK_PATH_UNITS) return false;
  walk.path[length] = L'\\';
  wmemcpy(walk.path + length + 1, name, added + 1);
  return true;
}

/* Deletion access and the right to clear attributes; the entry itself, not what a link
 * names; shared with everyone, so that an entry in use fails at the deletion. */
static HANDLE open_entry(void) {
  return CreateFileW(walk.path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

/* The path of what the handle opened, as the file system resolves it (without the volume,
 * which comes separately), and its volume. The name query rather than the final-path one:
 * Wine's final path fails for paths over 260 units. */
static bool resolve(HANDLE entry, wchar_t *resolved, size_t *length, ULONGLONG *volume) {
  FILE_ID_INFO identity;
  if (!GetFileInformationByHandleEx(entry, FileIdInfo, &identity, sizeof identity)) return false;
  if (!GetFileInformationByHandleEx(entry, FileNameInfo, &walk.name, sizeof walk.name)) return false;
  size_t units = walk.name.info.FileNameLength / sizeof(wchar_t);
  if (units >= WALK_PATH_UNITS) return false;
  wmemcpy(resolved, walk.name.info.FileName, units);
  resolved[units] = L'\0';
  *length = units;
  *volume = identity.VolumeSerialNumber;
  return true;
}

/* Whether the open handle is the entry at walk.path itself: it resolves to the directory's
 * own resolved path followed by the same names, on the same volume. A link opened as a
 * link (as Windows opens them here) resolves to its own path; a handle that went through
 * a link (as Wine's always do) resolves to what the link names, and is not the entry. */
static bool handle_is_entry_itself(HANDLE entry) {
  size_t resolved_length = 0;
  ULONGLONG volume = 0;
  if (!resolve(entry, walk.resolved, &resolved_length, &volume)) return false;
  const wchar_t *relative = walk.path + walk.root_length;
  size_t relative_length = wcslen(relative);
  return volume == walk.root_volume && resolved_length == walk.root_final_length + relative_length &&
         same_text(walk.resolved, walk.root_final_length, walk.root_final, walk.root_final_length) &&
         same_text(walk.resolved + walk.root_final_length, relative_length, relative, relative_length);
}

/* Marks the entry for deletion, clearing a read-only attribute that refuses it, and
 * closes the handle, which deletes it. */
static bool delete_through_handle(HANDLE entry, DWORD attributes) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  bool marked = SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
  if (!marked && (attributes & FILE_ATTRIBUTE_READONLY)) {
    FILE_BASIC_INFO basic;
    ZeroMemory(&basic, sizeof basic); /* times of 0 stay as they are */
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    marked = SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) &&
             SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(entry);
  return marked;
}

static bool delete_entry(DWORD listed_attributes) {
  HANDLE entry = open_entry();
  if (entry == INVALID_HANDLE_VALUE) return false;
  if (!handle_is_entry_itself(entry)) {
    CloseHandle(entry);
    return false;
  }
  return delete_through_handle(entry, listed_attributes);
}

/* A folder to walk into: checked before its listing is read. */
static bool enter_folder(DWORD listed_attributes) {
  if (walk.depth == WALK_DEPTH_LIMIT) return false;
  HANDLE folder = open_entry();
  if (folder == INVALID_HANDLE_VALUE) return false;
  bool itself = handle_is_entry_itself(folder);
  CloseHandle(folder);
  if (itself) walk.levels[walk.depth++] = (struct walk_level){NULL, wcslen(walk.path), listed_attributes};
  return itself;
}

/* The next entry of the innermost folder's listing, opening the listing at first. */
static bool next_listed(struct walk_level *level, WIN32_FIND_DATAW *found) {
  if (level->search == INVALID_HANDLE_VALUE) return false;
  if (level->search != NULL) {
    if (FindNextFileW(level->search, found)) return true;
    FindClose(level->search);
    level->search = INVALID_HANDLE_VALUE;
    return false;
  }
  if (!enter_name(L"*")) return false;
  level->search = FindFirstFileExW(walk.path, FindExInfoBasic, found, FindExSearchNameMatch, NULL, 0);
  walk.path[level->path_length] = L'\0';
  return level->search != INVALID_HANDLE_VALUE;
}

/* Depth first without recursion: files and links as they are listed, folders once their
 * listing is done. Entries that cannot go are left, and the walk goes on. */
static bool delete_walked_tree(void) {
  bool complete = true;
  while (walk.depth > 0) {
    struct walk_level *level = &walk.levels[walk.depth - 1];
    walk.path[level->path_length] = L'\0';
    WIN32_FIND_DATAW found;
    if (!next_listed(level, &found)) {
      complete = delete_entry(level->attributes) && complete;
      --walk.depth;
      continue;
    }
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    if (!enter_name(found.cFileName)) {
      complete = false;
      continue;
    }
    DWORD attributes = found.dwFileAttributes;
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folder) {
      if (!enter_folder(attributes)) complete = false;
    } else if (!delete_entry(attributes)) {
      complete = false;
    }
  }
  return complete;
}

/* The attributes of the entry at walk.path as its folder lists it, which shows a link as a
 * link even where opening it follows it; false when there is nothing. */
static bool listed_attributes(DWORD *attributes) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(walk.path, FindExInfoBasic, &found, FindExSearchNameMatch, NULL, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  *attributes = found.dwFileAttributes;
  return true;
}

static enum tree_removal_result delete_locked(void) {
  DWORD attributes = 0;
  if (!listed_attributes(&attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return TREE_GONE;
  HANDLE root = open_entry();
  if (root == INVALID_HANDLE_VALUE) return TREE_REMAINS;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    /* A link put where the directory was: the link may go, what it names stays. */
    FILE_ATTRIBUTE_TAG_INFO tag;
    bool as_link = GetFileInformationByHandleEx(root, FileAttributeTagInfo, &tag, sizeof tag) &&
                   (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (as_link) return delete_through_handle(root, attributes) ? TREE_GONE : TREE_REMAINS;
    CloseHandle(root);
    return TREE_REMAINS;
  }
  bool resolved = resolve(root, walk.root_final, &walk.root_final_length, &walk.root_volume);
  CloseHandle(root);
  if (!resolved) return TREE_REMAINS;
  walk.levels[0] = (struct walk_level){NULL, walk.root_length, attributes};
  walk.depth = 1;
  return delete_walked_tree() ? TREE_GONE : TREE_REMAINS;
}

enum tree_removal_result delete_directory_tree(const wchar_t *directory) {
  if (!directory_may_be_deleted(directory)) return TREE_REFUSED;
  AcquireSRWLockExclusive(&walk_lock);
  copy_long_form(walk.path, directory, WALK_PATH_UNITS);
  walk.root_length = wcslen(walk.path);
  enum tree_removal_result result = delete_locked();
  ReleaseSRWLockExclusive(&walk_lock);
  return result;
}
