#include "paths/directory_creation.h"

#include <stdlib.h>
#include <windows.h>

#include "diagnostics/fatal.h"
#include "paths/path_buffer.h"

/* More directories than this are rare in a payload; those beyond cost one CreateDirectoryW
 * call each. */
#define KNOWN_DIRECTORY_SLOTS 1024
#define DIRECTORY_PATH_UNITS 4096
#define LONG_DIRECTORY_PATH_UNITS (DIRECTORY_PATH_UNITS + LONG_FORM_EXTRA_UNITS)

/* Directories known to exist, exactly as they were asked for (no case folding, no
 * normalisation). Filled from slot 0 without gaps, never shrunk, never freed; guarded by
 * known_lock, so that several threads may create directories at once (two that create
 * the same one both succeed, the second finding it there). */
static wchar_t *known_directories[KNOWN_DIRECTORY_SLOTS];
static int known_directory_count;
static SRWLOCK known_lock = SRWLOCK_INIT;

/* A directory whose copy cannot be made is not remembered: asking for it again costs
 * a system call, nothing worse. */
static void remember_directory(const wchar_t *path) {
  wchar_t *copy = _wcsdup(path);
  if (copy == NULL) return;
  AcquireSRWLockExclusive(&known_lock);
  bool kept = known_directory_count < KNOWN_DIRECTORY_SLOTS;
  if (kept) known_directories[known_directory_count++] = copy;
  ReleaseSRWLockExclusive(&known_lock);
  if (!kept) free(copy);
}

static bool is_known_directory(const wchar_t *path) {
  bool known = false;
  AcquireSRWLockShared(&known_lock);
  for (int i = 0; i < known_directory_count && !known; ++i) known = wcscmp(known_directories[i], path) == 0;
  ReleaseSRWLockShared(&known_lock);
  return known;
}

/* The table starts empty: the upward walk of create_parent_directories stops at the first
 * level that exists, the system telling so, and looking up the home folder to stop there
 * without that one call would load the shell library into every parent. */
bool create_directory_cached(const wchar_t *path) {
  if (is_known_directory(path)) return true;
  /* A drive designator such as "C:" names no directory to create. */
  if (wcslen(path) == 2 && path[1] == L':') return true;
  /* A name that exists as a file also reports ERROR_ALREADY_EXISTS; creating the file
   * below it then fails, and that failure is the one reported. */
  wchar_t long_form[LONG_DIRECTORY_PATH_UNITS];
  copy_long_form(long_form, path, LONG_DIRECTORY_PATH_UNITS);
  if (!CreateDirectoryW(long_form, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  remember_directory(path);
  return true;
}

/* The native calls, as ntdll exports them: the access list is made without advapi32,
 * whose load (with what it pulls in) would cost every parent start milliseconds under
 * Wine. */
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, HANDLE *token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void *information,
                                       ULONG length, ULONG *needed);
NTSTATUS NTAPI RtlCreateAcl(ACL *list, ULONG length, ULONG revision);
NTSTATUS NTAPI RtlAddAccessAllowedAceEx(ACL *list, ULONG revision, ULONG flags, ACCESS_MASK mask, PSID sid);
NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, ULONG revision);
NTSTATUS NTAPI RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOLEAN defaulted);
NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, BOOLEAN present, ACL *list,
                                            BOOLEAN defaulted);
NTSTATUS NTAPI RtlSetControlSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                               SECURITY_DESCRIPTOR_CONTROL bits);
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

/* One access-allowed entry for the user, inherited by every file and folder below, in a
 * protected list: nothing of the parent folder's entries (a shared %TEMP% may let every
 * user in) reaches the directory. The user is its owner, also where the system would make
 * a group the owner (an elevated administrator's token): a cache folder is trusted only
 * when its owner is the user. The first failure's status, or 0. */
static NTSTATUS owner_only_descriptor(SECURITY_DESCRIPTOR *descriptor, ACL *list, DWORD list_bytes,
                                      TOKEN_USER *user, DWORD user_bytes) {
  HANDLE token;
  NTSTATUS status = NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  if (status < 0) return status;
  ULONG needed = 0;
  status = NtQueryInformationToken(token, TokenUser, user, user_bytes, &needed);
  CloseHandle(token);
  if (status >= 0) status = RtlCreateAcl(list, list_bytes, ACL_REVISION);
  if (status >= 0) {
    status = RtlAddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                      FILE_ALL_ACCESS, user->User.Sid);
  }
  if (status >= 0) status = RtlCreateSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION);
  if (status >= 0) status = RtlSetOwnerSecurityDescriptor(descriptor, user->User.Sid, FALSE);
  if (status >= 0) status = RtlSetDaclSecurityDescriptor(descriptor, TRUE, list, FALSE);
  if (status >= 0) status = RtlSetControlSecurityDescriptor(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  return status;
}

/* Room for a token's user entry and a list of one entry: a SID takes at most 68 bytes. */
#define TOKEN_USER_BYTES 256
#define OWNER_LIST_BYTES 256

DWORD create_private_directory(const wchar_t *path) {
  union {
    TOKEN_USER user;
    unsigned char bytes[TOKEN_USER_BYTES];
  } user;
  union {
    ACL list;
    unsigned char bytes[OWNER_LIST_BYTES];
  } list;
  SECURITY_DESCRIPTOR descriptor;
  NTSTATUS status = owner_only_descriptor(&descriptor, &list.list, OWNER_LIST_BYTES, &user.user, TOKEN_USER_BYTES);
  if (status < 0) return RtlNtStatusToDosError(status);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  wchar_t long_form[LONG_DIRECTORY_PATH_UNITS];
  copy_long_form(long_form, path, LONG_DIRECTORY_PATH_UNITS);
  if (!CreateDirectoryW(long_form, &attributes)) return GetLastError();
  remember_directory(path);
  return ERROR_SUCCESS;
}

/* Cuts the path at its last backslash, searching down to the second unit: a leading
 * backslash alone leaves no parent. False when there is nothing to cut. */
static bool cut_at_last_backslash(wchar_t *path) {
  for (size_t i = wcslen(path); i > 1; --i) {
    if (path[i - 1] == L'\\') {
      path[i - 1] = L'\0';
      return true;
    }
  }
  return false;
}

/* Puts back the backslash that the latest cut replaced: the path grows by one level. */
static void restore_last_cut(wchar_t *path) { path[wcslen(path)] = L'\\'; }

/* Walks up from the file's directory until an attempt succeeds (or no level is left),
 * then down again with one more attempt per level that failed on the way up. This is
 * the order of a recursion that first tries the parent and, when that fails, makes
 * sure of the grandparent and tries once more; the loop needs one buffer for any
 * depth. The result is that of the last attempt at the file's own directory. */
bool create_parent_directories(const wchar_t *file_path) {
  if (file_path == NULL) fatal_abort();
  wchar_t work[DIRECTORY_PATH_UNITS];
  copy_bounded(work, file_path, DIRECTORY_PATH_UNITS);
  size_t failed_levels = 0;
  bool reached_existing = false;
  while (cut_at_last_backslash(work)) {
    if (create_directory_cached(work)) {
      reached_existing = true;
      break;
    }
    ++failed_levels;
  }
  if (failed_levels == 0) return true;
  if (reached_existing) restore_last_cut(work);
  for (;;) {
    bool created = create_directory_cached(work);
    if (--failed_levels == 0) return created;
    restore_last_cut(work);
  }
}
