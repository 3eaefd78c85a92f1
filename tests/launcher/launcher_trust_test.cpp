// In-process tests of what the launcher trusts, at the calls where Wine cannot show the
// effect: Wine runs every user as one Unix user and synthesises a folder's owner and access
// list from Unix permissions, so a folder of another user's and a protected access list
// exist only as what the calls pass and return. The calls are recorded (or answered) by
// swapping this executable's import-table entries, through which the launcher's library
// calls too; each test runs in a process of its own.
//
// The cache steps run as a parent's would, with a cache template written into the build
// settings as `build` writes them into a launcher.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "launcher/cache_origin.h"
#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/extraction_cache.h"
#include "launcher/extraction_directory.h"
#include "launcher/launcher_state.h"
#include "launcher/roles.h"
#include "format/settings_block.h"
#include "process_runner.h"
#include "tests/support/import_slot.h"

extern "C" const struct build_settings_block build_settings;

using QuerySecurity = LONG(NTAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG, PULONG);
extern "C" QuerySecurity __imp_NtQuerySecurityObject;
extern "C" decltype(&CreateDirectoryW) __imp_CreateDirectoryW;
extern "C" decltype(&CreateFileW) __imp_CreateFileW;
using QueryFullAttributes = LONG(NTAPI*)(OBJECT_ATTRIBUTES*, FILE_NETWORK_OPEN_INFORMATION*);
extern "C" QueryFullAttributes __imp_NtQueryFullAttributesFile;
extern "C" decltype(&MoveFileExW) __imp_MoveFileExW;
extern "C" decltype(&CreateProcessW) __imp_CreateProcessW;
extern "C" decltype(&UpdateProcThreadAttribute) __imp_UpdateProcThreadAttribute;
extern "C" decltype(&AssignProcessToJobObject) __imp_AssignProcessToJobObject;

namespace {

using vornix_test::narrow;
using vornix_test::path_exists;

template <typename Function>
void set_slot(Function* slot, Function function) { vornix_test::set_import_slot(*slot, function); }

std::wstring environment(const wchar_t* name) {
  wchar_t value[4096];
  DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length == 0 || length >= 4096 ? L"(absent)" : value;
}

// ---- The cache folder's origin.

QuerySecurity system_query_security;
// The folders whose owner was asked for, by their final path.
std::vector<std::wstring> owner_queries;

// Answers every owner query with the Local Service account: a folder someone else made.
LONG NTAPI foreign_owner(HANDLE object, SECURITY_INFORMATION wanted, PSECURITY_DESCRIPTOR descriptor, ULONG length,
                         PULONG needed) {
  wchar_t path[4096];
  DWORD units = GetFinalPathNameByHandleW(object, path, 4096, 0);
  owner_queries.push_back(units > 0 && units < 4096 ? path : L"?");
  if (wanted != OWNER_SECURITY_INFORMATION) return system_query_security(object, wanted, descriptor, length, needed);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID other = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SERVICE_RID, 0, 0, 0, 0, 0, 0, 0, &other);
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&absolute, other, FALSE);
  DWORD size = length;
  BOOL made = MakeSelfRelativeSD(&absolute, descriptor, &size);
  FreeSid(other);
  *needed = size;
  return made ? 0 : (LONG)0xC0000023;  // STATUS_BUFFER_TOO_SMALL
}

decltype(&CreateDirectoryW) system_create_directory;
std::vector<std::wstring> created_directories;
// What each call's security attributes held, read while the call runs.
std::vector<std::string> descriptors;

std::string describe_security(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return "none";
  HANDLE token;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char user_bytes[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, user_bytes, sizeof user_bytes, &size);
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(user_bytes)->User.Sid;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(attributes->lpSecurityDescriptor, &control, &revision);
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  GetSecurityDescriptorOwner(attributes->lpSecurityDescriptor, &owner, &defaulted);
  PACL list = nullptr;
  GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &list, &defaulted);
  std::string text = std::string("owner ") + (owner == nullptr ? "none" : EqualSid(owner, user) ? "the user" : "other") +
                     (present ? "; list" : "; no list") + ((control & SE_DACL_PROTECTED) ? " protected" : "");
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* entry = nullptr;
    GetAce(list, i, reinterpret_cast<void**>(&entry));
    char line[160];
    snprintf(line, sizeof line, "; %s mask %#lx flags %#x for %s",
             entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "other", entry->Mask,
             entry->Header.AceFlags, EqualSid(&entry->SidStart, user) ? "the user" : "someone else");
    text += line;
  }
  return text;
}

BOOL WINAPI record_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  BOOL created = system_create_directory(path, attributes);
  DWORD error = GetLastError();
  created_directories.push_back(wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path);
  descriptors.push_back(describe_security(attributes));
  SetLastError(error);
  return created;
}

// ---- The cache's own file calls.

decltype(&CreateFileW) system_create_file;
QueryFullAttributes system_query_full_attributes;
decltype(&MoveFileExW) system_move;
// The paths of the cache's file calls: its marker and record opened, folders renamed.
std::vector<std::wstring> cache_file_calls;
// The paths that the check of the cache looked up, in the native form.
std::vector<std::wstring> look_ups;

bool names_cache_file(const wchar_t* path) {
  return wcsstr(path, L"vornix-onefile.cache") != nullptr || wcsstr(path, L"vornix-onefile.complete") != nullptr;
}

HANDLE WINAPI record_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE template_file) {
  if (names_cache_file(path)) cache_file_calls.push_back(path);
  return system_create_file(path, access, share, security, disposition, flags, template_file);
}

LONG NTAPI record_look_up(OBJECT_ATTRIBUTES* attributes, FILE_NETWORK_OPEN_INFORMATION* found) {
  const UNICODE_STRING* name = attributes->ObjectName;
  look_ups.emplace_back(name->Buffer, name->Length / sizeof(wchar_t));
  return system_query_full_attributes(attributes, found);
}

BOOL WINAPI record_move(LPCWSTR from, LPCWSTR to, DWORD flags) {
  cache_file_calls.push_back(from);
  cache_file_calls.push_back(to);
  return system_move(from, to, flags);
}

// A rename refused as while a scanner holds a file in the folder: the next failures_left
// calls fail with failure, then the system renames.
int failures_left;
DWORD failure;
int rename_calls;

BOOL WINAPI refuse_move(LPCWSTR from, LPCWSTR to, DWORD flags) {
  ++rename_calls;
  if (failures_left > 0) {
    --failures_left;
    SetLastError(failure);
    return FALSE;
  }
  return system_move(from, to, flags);
}

// Another run puts its folder in place of the cache the moment this run moved the damaged
// one aside.
std::wstring rival_folder;

BOOL WINAPI rival_takes_place(LPCWSTR from, LPCWSTR to, DWORD flags) {
  BOOL moved = system_move(from, to, flags);
  DWORD error = GetLastError();
  if (moved && wcsstr(to, L".old-") != nullptr) {
    CreateDirectoryW(rival_folder.c_str(), nullptr);
    vornix_test::write_file(rival_folder + L"\\rival.txt", "another run's");
  }
  SetLastError(error);
  return moved;
}

class CacheTrust : public testing::Test {
 protected:
  void SetUp() override {
    root_ = vornix_test::make_temp_directory(L"vornix_cache_trust_");
    cache_ = root_ + L"\\cache";
    // As `build` writes them: a cache template and the payload's hash, one of this test's own.
    auto* block = const_cast<build_settings_block*>(&build_settings);
    DWORD protection;
    VirtualProtect(block, sizeof *block, PAGE_READWRITE, &protection);
    wcscpy(reinterpret_cast<wchar_t*>(block->cache_template), cache_.c_str());
    wcscpy(reinterpret_cast<wchar_t*>(block->payload_hash),
           L"7e57ca5e0000000000000000000000000000000000000000000000000000cafe");
    VirtualProtect(block, sizeof *block, protection, &protection);
    launcher_role = ROLE_PARENT;
    system_query_security = __imp_NtQuerySecurityObject;
    system_create_directory = __imp_CreateDirectoryW;
    set_slot(&__imp_CreateDirectoryW, record_create_directory);
    system_create_file = __imp_CreateFileW;
    system_query_full_attributes = __imp_NtQueryFullAttributesFile;
    system_move = __imp_MoveFileExW;
  }
  void TearDown() override {
    set_slot(&__imp_NtQuerySecurityObject, system_query_security);
    set_slot(&__imp_CreateDirectoryW, system_create_directory);
    set_slot(&__imp_CreateFileW, system_create_file);
    set_slot(&__imp_NtQueryFullAttributesFile, system_query_full_attributes);
    set_slot(&__imp_MoveFileExW, system_move);
    vornix_test::remove_tree(root_);  // made by SetUp, the cache and every run folder in it
  }

  // A parent's start up to the child: reuse the cache, or unpack the files (by default one)
  // into a folder of its own and store that. The run's own folder, or "" when it ran from
  // the cache.
  std::wstring start(const std::vector<std::pair<std::wstring, std::string>>& files = {{L"app.dll", "library"}}) {
    SetEnvironmentVariableW(L"VORNIX_ONEFILE_FROM_CACHE", nullptr);
    prepare_parent_environment();  // fresh per-run values, as every parent draws
    EXPECT_TRUE(compute_cached_extraction_directory());
    if (reuse_extraction_cache()) return L"";
    create_extraction_directory();
    for (const auto& [name, bytes] : files) {
      const std::wstring path = L"\\\\?\\" + std::wstring(extraction_directory) + L"\\" + name;
      for (size_t cut = path.find(L'\\', 5 + wcslen(extraction_directory)); cut != std::wstring::npos;
           cut = path.find(L'\\', cut + 1)) {
        CreateDirectoryW(path.substr(0, cut).c_str(), nullptr);
      }
      vornix_test::write_file(path, bytes);
      note_extracted_entry(name.c_str(), bytes.size());
    }
    store_extraction_cache();
    return extraction_directory;
  }

  std::vector<std::wstring> root_entries() const { return vornix_test::entries_of(root_); }

  std::wstring root_, cache_;
};

TEST_F(CacheTrust, TheCacheFolderIsAFolderOfTheUsersAloneRenamedIntoPlace) {
  const std::wstring own = start();
  EXPECT_EQ(environment(L"VORNIX_ONEFILE_FROM_CACHE"), cache_);
  EXPECT_EQ(own.rfind(cache_ + L".run-", 0), 0u) << narrow(own);
  // The folders above it come first, made as for any entry.
  ASSERT_FALSE(created_directories.empty());
  EXPECT_EQ(created_directories.back(), own);
  char expected[200];
  snprintf(expected, sizeof expected, "owner the user; list protected; allow mask %#lx flags %#x for the user",
           (unsigned long)FILE_ALL_ACCESS, (unsigned)(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
  EXPECT_EQ(descriptors.back(), expected);
  EXPECT_FALSE(path_exists(own)) << "renamed into place, with its access list";
  EXPECT_EQ(vornix_test::read_file(cache_ + L"\\app.dll"), "library");
  EXPECT_EQ(start(), L"") << "the next start runs from it";
}

TEST_F(CacheTrust, AFolderThatAnotherUserOwnsIsNeitherUsedNorReplaced) {
  start();
  vornix_test::write_file(cache_ + L"\\added.txt", "shows whether the folder was replaced");
  ASSERT_EQ(start(), L"") << "the user's own sound cache is used";

  set_slot(&__imp_NtQuerySecurityObject, foreign_owner);
  const std::wstring own = start();
  ASSERT_NE(own, L"");
  EXPECT_EQ(environment(L"VORNIX_ONEFILE_FROM_CACHE"), L"(absent)");
  EXPECT_EQ(vornix_test::read_file(own + L"\\app.dll"), "library") << "the run works from its own folder";
  EXPECT_TRUE(path_exists(cache_ + L"\\added.txt")) << "the other user's folder stays as it is";
  ASSERT_FALSE(owner_queries.empty());
  for (const std::wstring& query : owner_queries) EXPECT_EQ(query, L"\\\\?\\" + cache_);
}

// Where the cache's paths pass 260 units, a Windows without long paths finds its files only
// through the "\\?\" form: the record is written and read, the marker opened and the
// folder renamed through it; the files are looked up in the native form, which knows no
// such limit; and the second start is a hit.
TEST_F(CacheTrust, TheCheckAndTheRecordGoThroughTheLongFormAtAnyDepth) {
  std::wstring deep;
  for (int level = 0; level < 6; ++level) deep += L"package_component_with_a_long_name_" + std::to_wstring(level) + L"\\";
  deep += L"module_with_a_long_name.txt";
  ASSERT_GT(cache_.size() + 1 + deep.size(), size_t{MAX_PATH});
  set_slot(&__imp_CreateFileW, record_create_file);
  set_slot(&__imp_NtQueryFullAttributesFile, record_look_up);
  set_slot(&__imp_MoveFileExW, record_move);
  const std::vector<std::pair<std::wstring, std::string>> files = {{L"app.dll", "library"}, {deep, "deep"}};
  EXPECT_NE(start(files), L"");
  EXPECT_EQ(start(files), L"") << "a hit on the second start";
  set_slot(&__imp_CreateFileW, system_create_file);
  set_slot(&__imp_NtQueryFullAttributesFile, system_query_full_attributes);
  set_slot(&__imp_MoveFileExW, system_move);
  const auto called_with = [](const std::vector<std::wstring>& calls, const std::wstring& part) {
    return std::any_of(calls.begin(), calls.end(),
                       [&part](const std::wstring& path) { return path.find(part) != std::wstring::npos; });
  };
  EXPECT_TRUE(called_with(cache_file_calls, L"vornix-onefile.complete") &&
              called_with(cache_file_calls, L"vornix-onefile.cache") && called_with(cache_file_calls, L".run-"));
  for (const std::wstring& path : cache_file_calls) EXPECT_EQ(path.rfind(L"\\\\?\\", 0), 0u) << narrow(path);
  EXPECT_TRUE(called_with(look_ups, L"\\??\\" + cache_ + L"\\" + deep));
  for (const std::wstring& path : look_ups) EXPECT_EQ(path.rfind(L"\\??\\", 0), 0u) << narrow(path);
}

// A rename into place that a held file refuses is tried again, after a short pause, up to
// ten times; a refusal for another reason is not.
TEST_F(CacheTrust, ARenameRefusedForAHeldFileIsTriedAgain) {
  static const struct {
    const char* refusal;
    DWORD error;
    int failures;
    int calls;
    bool formed;
  } kCases[] = {
      {"a sharing violation, three times", ERROR_SHARING_VIOLATION, 3, 4, true},
      {"access denied, nine times", ERROR_ACCESS_DENIED, 9, 10, true},
      {"a sharing violation, throughout", ERROR_SHARING_VIOLATION, 1000, 10, false},
      {"another reason", ERROR_INVALID_PARAMETER, 1000, 1, false},
  };
  set_slot(&__imp_MoveFileExW, refuse_move);
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.refusal);
    failures_left = c.failures;
    failure = c.error;
    rename_calls = 0;
    const std::wstring own = start();
    EXPECT_EQ(rename_calls, c.calls);
    EXPECT_EQ(environment(L"VORNIX_ONEFILE_FROM_CACHE"), c.formed ? cache_ : L"(absent)");
    EXPECT_EQ(path_exists(cache_ + L"\\app.dll"), c.formed);
    EXPECT_EQ(path_exists(own), !c.formed) << "the run's own folder serves when the cache cannot form";
    // Out of the next case's way (Wine renames a folder whose marker is held).
    failures_left = 0;
    system_move(cache_.c_str(), (root_ + L"\\gone_" + std::to_wstring(round++)).c_str(), 0);
  }
}

// A run that moved a damaged cache aside, and then finds that another run put its folder in
// place meanwhile, removes the damaged folder at once: nothing of it stays beside the
// cache, and the other run's folder is left as it is.
TEST_F(CacheTrust, ARunThatLosesTheRaceToReplaceADamagedCacheLeavesNothingBehind) {
  start();
  vornix_test::write_file(cache_ + L"\\app.dll", "damaged: another size");
  rival_folder = cache_;
  set_slot(&__imp_MoveFileExW, rival_takes_place);
  const std::wstring own = start();
  set_slot(&__imp_MoveFileExW, system_move);
  ASSERT_NE(own, L"");
  EXPECT_EQ(vornix_test::read_file(cache_ + L"\\rival.txt"), "another run's");
  const std::wstring own_name = own.substr(root_.size() + 1);
  EXPECT_EQ(root_entries(), (std::vector<std::wstring>{L"cache", own_name})) << "no folder moved aside stays";
  cleanup_run();
  EXPECT_EQ(root_entries(), std::vector<std::wstring>{L"cache"}) << "the run's own folder goes at its end";
}

// ---- The child's job.

decltype(&CreateProcessW) system_create_process;
decltype(&UpdateProcThreadAttribute) system_update_attribute;
decltype(&AssignProcessToJobObject) system_assign;

struct ProcessCall {
  DWORD flags;
  bool extended;  // a STARTUPINFOEXW came with it
  bool in_job;    // the child was in a job when the call returned
};
std::vector<ProcessCall> process_calls;
std::vector<DWORD> assigned;  // process ids put in a job afterwards

// The launcher would start this test again as its child; a sleeper stands in for it.
BOOL WINAPI record_create_process(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES process_attributes,
                                  LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags, LPVOID environment,
                                  LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
  std::wstring program = vornix_test::executable_directory() + L"\\sleeper.exe";
  wchar_t command_line[] = L"sleeper.exe 0";
  BOOL created = system_create_process(program.c_str(), command_line, process_attributes, thread_attributes, inherit,
                                       flags, environment, directory, startup, information);
  DWORD error = GetLastError();
  BOOL in_job = FALSE;
  if (created) IsProcessInJob(information->hProcess, nullptr, &in_job);
  process_calls.push_back({flags, startup->cb == sizeof(STARTUPINFOEXW), in_job != FALSE});
  SetLastError(error);
  return created;
}

BOOL WINAPI refuse_attribute(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID, PSIZE_T) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL WINAPI record_assign(HANDLE job, HANDLE process) {
  assigned.push_back(GetProcessId(process));
  return system_assign(job, process);
}

TEST(ChildJob, TheChildIsCreatedInItsJobOrElseSuspendedUntilItIsIn) {
  static const struct {
    const char* system;
    bool refuses_attribute;
  } kCases[] = {{"a system with the job-list attribute", false}, {"a system that refuses it", true}};
  system_create_process = __imp_CreateProcessW;
  system_update_attribute = __imp_UpdateProcThreadAttribute;
  system_assign = __imp_AssignProcessToJobObject;
  set_slot(&__imp_CreateProcessW, record_create_process);
  set_slot(&__imp_AssignProcessToJobObject, record_assign);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.system);
    process_calls.clear();
    assigned.clear();
    set_slot(&__imp_UpdateProcThreadAttribute, c.refuses_attribute ? refuse_attribute : system_update_attribute);
    DWORD exit_code = 0;
    EXPECT_TRUE(launch_child(NULL, &exit_code));
    EXPECT_EQ(exit_code, 7u) << "the sleeper's exit code";
    ASSERT_EQ(process_calls.size(), 1u);
    const ProcessCall& call = process_calls[0];
    if (!c.refuses_attribute) {
      EXPECT_TRUE(call.extended);
      EXPECT_TRUE(call.flags & EXTENDED_STARTUPINFO_PRESENT);
      // Suspended too, in its job already: an interrupt that came first ends it before it runs.
      EXPECT_TRUE(call.in_job) << "in its job from its first instant";
      EXPECT_TRUE(assigned.empty());
    } else {
      EXPECT_FALSE(call.extended);
      EXPECT_TRUE(call.flags & CREATE_SUSPENDED);
      EXPECT_FALSE(call.in_job);
      EXPECT_EQ(assigned.size(), 1u) << "put in its job before it runs";
    }
  }
  set_slot(&__imp_UpdateProcThreadAttribute, system_update_attribute);
  set_slot(&__imp_CreateProcessW, system_create_process);
  set_slot(&__imp_AssignProcessToJobObject, system_assign);
}

// ---- The payload's cache token.

// A payload hash of its own for each case, whose keys go at the case's end.
std::wstring fresh_payload_hash(int round) {
  wchar_t hash[65];
  swprintf(hash, 65, L"%08lx%08lx%048d", GetCurrentProcessId(), GetTickCount(), round);
  return hash;
}

std::wstring cache_key(const std::wstring& hash) { return L"Software\\vornix-onefile\\Cache\\" + hash; }

bool key_exists(const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Starts of one payload that race to make its token agree on one, the one its key keeps:
// under Wine a key "created" again takes the later start's class, so without a claim that
// one start alone can make, the racing starts kept tokens of their own.
TEST(CacheToken, StartsRacingToMakeItAgreeOnOne) {
  constexpr int kStarts = 4;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::wstring hash = fresh_payload_hash(round);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Start {
      const std::wstring* hash;
      HANDLE go;
      wchar_t token[CACHE_TOKEN_UNITS];
      bool made;
    } starts[kStarts];
    HANDLE threads[kStarts];
    for (int i = 0; i < kStarts; ++i) {
      starts[i] = {&hash, go, L"", false};
      threads[i] = CreateThread(
          nullptr, 0,
          [](void* argument) -> DWORD {
            Start* start = static_cast<Start*>(argument);
            WaitForSingleObject(start->go, INFINITE);
            start->made = make_cache_token(start->hash->c_str(), start->token);
            return 0;
          },
          &starts[i], 0, nullptr);
    }
    SetEvent(go);
    WaitForMultipleObjects(kStarts, threads, TRUE, INFINITE);
    wchar_t kept[CACHE_TOKEN_UNITS];
    ASSERT_TRUE(read_cache_token(hash.c_str(), kept));
    for (int i = 0; i < kStarts; ++i) {
      EXPECT_TRUE(starts[i].made) << i;
      EXPECT_EQ(std::wstring(starts[i].token), std::wstring(kept)) << i;
      CloseHandle(threads[i]);
    }
    CloseHandle(go);
    EXPECT_FALSE(key_exists(cache_key(hash) + L".claim")) << "the claim goes once the token is made";
    RegDeleteKeyW(HKEY_CURRENT_USER, cache_key(hash).c_str());
  }
}

// A claim that another start holds makes a start wait for that start's token and, where
// none comes within its wait, go without (false, nothing made); a claim left for longer
// than a few seconds by a start that ended is taken over.
TEST(CacheToken, AClaimLeftByAStartThatEndedIsTakenOverOnceOld) {
  const std::wstring hash = fresh_payload_hash(0);
  HKEY claim;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (cache_key(hash) + L".claim").c_str(), 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &claim, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(claim);
  const DWORD claimed_at = GetTickCount();
  wchar_t token[CACHE_TOKEN_UNITS];
  EXPECT_FALSE(make_cache_token(hash.c_str(), token)) << "the claim is another start's";
  EXPECT_FALSE(key_exists(cache_key(hash)));
  // Wine keeps no write time that a test could set back: the claim is let grow old.
  while (GetTickCount() - claimed_at < 5500) Sleep(100);
  ASSERT_TRUE(make_cache_token(hash.c_str(), token));
  wchar_t kept[CACHE_TOKEN_UNITS];
  ASSERT_TRUE(read_cache_token(hash.c_str(), kept));
  EXPECT_EQ(std::wstring(token), std::wstring(kept));
  EXPECT_FALSE(key_exists(cache_key(hash) + L".claim"));
  RegDeleteKeyW(HKEY_CURRENT_USER, cache_key(hash).c_str());
}

}  // namespace
