#include "launcher/cache_origin.h"

#include <string.h>
#include <winternl.h>

#include "paths/path_buffer.h"

/* The native calls, as ntdll exports them; the SDK declares them only for drivers. */
NTSTATUS NTAPI NtCreateKey(HANDLE *key, ACCESS_MASK access, OBJECT_ATTRIBUTES *attributes, ULONG title_index,
                           UNICODE_STRING *class_name, ULONG options, ULONG *disposition);
NTSTATUS NTAPI NtOpenKey(HANDLE *key, ACCESS_MASK access, OBJECT_ATTRIBUTES *attributes);
NTSTATUS NTAPI NtQueryKey(HANDLE key, ULONG information_class, void *information, ULONG length, ULONG *needed);
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE object, SECURITY_INFORMATION wanted, PSECURITY_DESCRIPTOR descriptor,
                                     ULONG length, ULONG *needed);
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, HANDLE *token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void *information,
                                       ULONG length, ULONG *needed);
NTSTATUS NTAPI NtDeleteKey(HANDLE key);
NTSTATUS NTAPI NtQuerySystemTime(LARGE_INTEGER *time);
NTSTATUS NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID *owner, BOOLEAN *defaulted);
BOOLEAN NTAPI RtlEqualSid(PSID first, PSID second);
/* RtlGenRandom: the system's cryptographic generator, exported by advapi32 under this
 * name. Only a first start calls it, and that start loads advapi32 anyway. */
BOOLEAN WINAPI SystemFunction036(void *buffer, ULONG length);

#define KEY_BASIC_INFORMATION_CLASS 0
#define KEY_FULL_INFORMATION_CLASS 2
#define TOKEN_BYTES 16
/* A token's user entry with a SID of the largest size (68 bytes), and an owner-only
 * descriptor with such a SID. */
#define USER_BYTES 256
#define DESCRIPTOR_BYTES 512
#define KEY_PATH_UNITS 1024
#define KEY_INFORMATION_BYTES 512

/* What NtQueryKey gives for KeyFullInformation; the class text follows the counts. */
struct key_full_information {
  LARGE_INTEGER last_write_time;
  ULONG title_index;
  ULONG class_offset;
  ULONG class_length;
  ULONG counts[6];
};

static union {
  TOKEN_USER user;
  unsigned char bytes[USER_BYTES];
} process_user;
static bool process_user_known;

static const TOKEN_USER *current_user(void) {
  if (process_user_known) return &process_user.user;
  HANDLE token;
  if (!NT_SUCCESS(NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))) return NULL;
  ULONG needed = 0;
  process_user_known =
      NT_SUCCESS(NtQueryInformationToken(token, TokenUser, &process_user, sizeof process_user, &needed));
  NtClose(token);
  return process_user_known ? &process_user.user : NULL;
}

bool folder_is_users_own(HANDLE folder) {
  union {
    SECURITY_DESCRIPTOR_RELATIVE descriptor;
    unsigned char bytes[DESCRIPTOR_BYTES];
  } security;
  ULONG needed = 0;
  PSID owner = NULL;
  BOOLEAN defaulted = FALSE;
  const TOKEN_USER *user = current_user();
  return user != NULL &&
         NT_SUCCESS(NtQuerySecurityObject(folder, OWNER_SECURITY_INFORMATION, &security, sizeof security, &needed)) &&
         NT_SUCCESS(RtlGetOwnerSecurityDescriptor(&security, &owner, &defaulted)) && owner != NULL &&
         RtlEqualSid(owner, user->User.Sid);
}

/* "\Registry\User\<the user's SID>": the user's own hive named directly, never the
 * default hive that the usual current-user calls fall back to when the user's is not
 * loaded, which other users may read. */
static bool user_hive_path(wchar_t path[KEY_PATH_UNITS]) {
  const TOKEN_USER *user = current_user();
  if (user == NULL) return false;
  wchar_t sid[KEY_PATH_UNITS / 2];
  UNICODE_STRING text = {0, sizeof sid - sizeof(wchar_t), sid};
  if (!NT_SUCCESS(RtlConvertSidToUnicodeString(&text, user->User.Sid, FALSE))) return false;
  sid[text.Length / sizeof(wchar_t)] = L'\0';
  copy_bounded(path, L"\\Registry\\User\\", KEY_PATH_UNITS);
  append_bounded(path, sid, KEY_PATH_UNITS);
  return true;
}

static NTSTATUS open_key(HANDLE *key, const wchar_t *path, bool create, UNICODE_STRING *class_name) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, NULL, NULL);
  if (!create) return NtOpenKey(key, KEY_QUERY_VALUE, &attributes);
  ULONG disposition = 0;
  return NtCreateKey(key, KEY_QUERY_VALUE, &attributes, 0, class_name, REG_OPTION_NON_VOLATILE, &disposition);
}

/* A key that lives until the user's session ends, made here by this start alone; false
 * where it was there already (or cannot be made), with its handle in *key when it was. */
static bool create_volatile_key_alone(HANDLE *key, const wchar_t *path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, NULL, NULL);
  ULONG disposition = 0;
  *key = NULL;
  NTSTATUS status = NtCreateKey(key, KEY_QUERY_VALUE | DELETE, &attributes, 0, NULL, REG_OPTION_VOLATILE, &disposition);
  if (!NT_SUCCESS(status)) {
    *key = NULL;
    return false;
  }
  return disposition == REG_CREATED_NEW_KEY;
}

/* The token is the class of the payload's key: set by whoever creates the key, in the same
 * call, and never changed after; so no start ever sees the key without it. */
static bool read_token_of_key(HANDLE key, wchar_t token[CACHE_TOKEN_UNITS]) {
  union {
    struct key_full_information information;
    unsigned char bytes[KEY_INFORMATION_BYTES];
  } answer;
  ULONG needed = 0;
  bool read = NT_SUCCESS(NtQueryKey(key, KEY_FULL_INFORMATION_CLASS, &answer, sizeof answer, &needed)) &&
              answer.information.class_length == (CACHE_TOKEN_UNITS - 1) * sizeof(wchar_t) &&
              answer.information.class_offset <= sizeof answer - answer.information.class_length;
  NtClose(key);
  if (!read) return false;
  memcpy(token, answer.bytes + answer.information.class_offset, answer.information.class_length);
  token[CACHE_TOKEN_UNITS - 1] = L'\0';
  return wcsspn(token, L"0123456789abcdef") == CACHE_TOKEN_UNITS - 1;
}

static void append_payload_key(wchar_t path[KEY_PATH_UNITS], const wchar_t *payload_hash) {
  append_bounded(path, L"\\", KEY_PATH_UNITS);
  append_bounded(path, payload_hash, KEY_PATH_UNITS);
}

static const wchar_t CACHE_KEY[] = L"\\Software\\vornix-onefile\\Cache";

bool read_cache_token(const wchar_t *payload_hash, wchar_t token[CACHE_TOKEN_UNITS]) {
  wchar_t path[KEY_PATH_UNITS];
  if (!user_hive_path(path)) return false;
  append_bounded(path, CACHE_KEY, KEY_PATH_UNITS);
  append_payload_key(path, payload_hash);
  HANDLE key;
  return NT_SUCCESS(open_key(&key, path, false, NULL)) && read_token_of_key(key, token);
}

/* How a start that did not make the payload's key waits for the start that does: the
 * token is there within a millisecond of the key's making, so a start that still finds
 * none after a second goes without (it unpacks into a folder of its own, as without a
 * cache). A claim older than a few seconds was left by a start that ended in between,
 * and the next start takes it over. */
#define TOKEN_WAIT_ROUNDS 100
#define TOKEN_WAIT_PAUSE_MILLISECONDS 10
#define STALE_CLAIM_100NS (5LL * 10 * 1000 * 1000)

static bool claim_is_stale(HANDLE claim) {
  union {
    LARGE_INTEGER last_write_time;
    unsigned char bytes[KEY_INFORMATION_BYTES];
  } answer;
  ULONG needed = 0;
  LARGE_INTEGER now;
  return NT_SUCCESS(NtQueryKey(claim, KEY_BASIC_INFORMATION_CLASS, &answer, sizeof answer, &needed)) &&
         NT_SUCCESS(NtQuerySystemTime(&now)) && now.QuadPart - answer.last_write_time.QuadPart > STALE_CLAIM_100NS;
}

bool make_cache_token(const wchar_t *payload_hash, wchar_t token[CACHE_TOKEN_UNITS]) {
  if (read_cache_token(payload_hash, token)) return true;
  unsigned char random[TOKEN_BYTES];
  if (!SystemFunction036(random, sizeof random)) return false;
  wchar_t fresh[CACHE_TOKEN_UNITS];
  for (int i = 0; i < TOKEN_BYTES; ++i) {
    fresh[2 * i] = L"0123456789abcdef"[random[i] >> 4];
    fresh[2 * i + 1] = L"0123456789abcdef"[random[i] & 15];
  }
  fresh[CACHE_TOKEN_UNITS - 1] = L'\0';
  UNICODE_STRING class_name = {(CACHE_TOKEN_UNITS - 1) * sizeof(wchar_t), sizeof fresh, fresh};

  /* Each level of "Software\vornix-onefile\Cache\<hash>" in turn; the last gets the token. */
  wchar_t path[KEY_PATH_UNITS];
  if (!user_hive_path(path)) return false;
  const wchar_t *levels[] = {L"\\Software\\vornix-onefile", L"\\Cache"};
  HANDLE key;
  for (size_t i = 0; i < sizeof levels / sizeof *levels; ++i) {
    append_bounded(path, levels[i], KEY_PATH_UNITS);
    if (!NT_SUCCESS(open_key(&key, path, true, NULL))) return false;
    NtClose(key);
  }
  append_payload_key(path, payload_hash);

  /* Only one start may create the payload's key with its token: Windows keeps the class a
   * key was made with, but Wine gives the key the class of every later start that
   * "creates" it again, so that starts racing to make it would each keep a token of their
   * own, and the records of all but one would never be taken for this user's. A volatile
   * key beside it, which one start alone can create, says which start that is. */
  wchar_t claim_path[KEY_PATH_UNITS];
  copy_bounded(claim_path, path, KEY_PATH_UNITS);
  append_bounded(claim_path, L".claim", KEY_PATH_UNITS);
  for (int takeover = 0; takeover < 2; ++takeover) {
    HANDLE claim;
    if (create_volatile_key_alone(&claim, claim_path)) {
      /* The start that held the claim before may have made the key meanwhile. */
      bool made = read_cache_token(payload_hash, token) ||
                  (NT_SUCCESS(open_key(&key, path, true, &class_name)) && read_token_of_key(key, token));
      NtDeleteKey(claim);
      NtClose(claim);
      return made;
    }
    bool stale = claim != NULL && claim_is_stale(claim);
    if (stale) NtDeleteKey(claim);
    if (claim != NULL) NtClose(claim);
    if (stale) continue;
    for (int round = 0; round < TOKEN_WAIT_ROUNDS; ++round) {
      if (read_cache_token(payload_hash, token)) return true;
      Sleep(TOKEN_WAIT_PAUSE_MILLISECONDS);
    }
    return false;
  }
  return false;
}
