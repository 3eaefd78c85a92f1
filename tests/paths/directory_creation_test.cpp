// Directory creation on real directories below %TEMP%. Every CreateDirectoryW call the
// library makes is recorded by swapping the executable's import-table entry for a
// recorder that calls the system's function; each test runs in a process of its own,
// so the table of known directories starts empty every time.
//
// What only the call shows is tested there: the "\\?\" form that passes the 260-unit
// limit of a Windows without long paths (Wine has no such limit, so a long path created
// without it would pass here and fail there), and the access list of the extraction
// directory (Wine keeps no descriptor to read back: it synthesises one from the Unix
// permissions).
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "paths/directory_creation.h"
#include "process_runner.h"
#include "tests/support/import_slot.h"

// The import-table slot through which this executable, the library included, calls
// CreateDirectoryW.
extern "C" decltype(&CreateDirectoryW) __imp_CreateDirectoryW;

namespace {

using vornix_test::narrow;
using vornix_test::path_exists;

decltype(&CreateDirectoryW) system_create_directory;
// The paths asked for, without the "\\?\" prefix of the calls; the calls' own forms.
std::vector<std::wstring> attempts, call_paths;
// What each call's security attributes held, read while the call runs.
std::vector<std::string> descriptors;

std::string describe_security(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return "none";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  GetSecurityDescriptorControl(attributes->lpSecurityDescriptor, &control, &revision);
  GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &list, &defaulted);
  std::string text = std::string(present ? "list" : "no list") + ((control & SE_DACL_PROTECTED) ? " protected" : "") +
                     (attributes->bInheritHandle ? " inheritable" : "");
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* entry = nullptr;
    GetAce(list, i, reinterpret_cast<void**>(&entry));
    HANDLE token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char user[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    bool is_user = EqualSid(&entry->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    char line[160];
    snprintf(line, sizeof line, "; %s mask %#lx flags %#x for %s",
             entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "other", entry->Mask,
             entry->Header.AceFlags, is_user ? "the user" : "someone else");
    text += line;
  }
  return text;
}

BOOL WINAPI record_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  BOOL created = system_create_directory(path, attributes);
  DWORD error = GetLastError();
  call_paths.push_back(path);
  attempts.push_back(wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path);
  descriptors.push_back(describe_security(attributes));
  SetLastError(error);
  return created;
}

void set_import_slot(decltype(&CreateDirectoryW) function) {
  vornix_test::set_import_slot(__imp_CreateDirectoryW, function);
}

class DirectoryCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = vornix_test::make_temp_directory(L"vornix_directories_");
    system_create_directory = __imp_CreateDirectoryW;
    set_import_slot(record_create_directory);
  }
  void TearDown() override {
    set_import_slot(system_create_directory);
    vornix_test::remove_tree(root_);
  }
  // Existing, but not yet known to the table.
  std::wstring root_;
};

// Nothing is known before it is asked for: the home folder is not looked up (that would
// load the shell library into every parent); the system says it exists, once.
TEST_F(DirectoryCreation, TheTableStartsEmptyAndLearnsWhatExists) {
  wchar_t home[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, home), S_OK);
  EXPECT_TRUE(create_directory_cached((root_ + L"\\unrelated").c_str()));
  EXPECT_TRUE(create_directory_cached(home));
  EXPECT_TRUE(create_directory_cached(home));
  EXPECT_EQ(attempts, (std::vector<std::wstring>{root_ + L"\\unrelated", home}));
}

TEST_F(DirectoryCreation, BareDriveDesignatorsNeedNoCall) {
  for (const wchar_t* drive : {L"C:", L"Q:", L"1:"}) {
    EXPECT_TRUE(create_directory_cached(drive)) << narrow(drive);
  }
  EXPECT_TRUE(create_parent_directories(L"Q:\\file.txt"));
  EXPECT_TRUE(attempts.empty());
}

TEST_F(DirectoryCreation, FormsThatDifferInCaseAreTwoEntries) {
  const std::wstring lower = root_ + L"\\case", upper = root_ + L"\\CASE";
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(create_directory_cached(lower.c_str()));
    EXPECT_TRUE(create_directory_cached(upper.c_str()));  // exists already: ERROR_ALREADY_EXISTS
  }
  EXPECT_EQ(attempts, (std::vector<std::wstring>{lower, upper}));
}

TEST_F(DirectoryCreation, FullTableStillCreatesButRemembersNoMore) {
  for (int i = 0; i < 1024; ++i) {
    ASSERT_TRUE(create_directory_cached((root_ + L"\\d" + std::to_wstring(i)).c_str()));
  }
  const std::wstring beyond = root_ + L"\\beyond";
  EXPECT_TRUE(create_directory_cached(beyond.c_str()));
  EXPECT_TRUE(path_exists(beyond));
  EXPECT_TRUE(create_directory_cached(beyond.c_str()));
  EXPECT_TRUE(create_directory_cached((root_ + L"\\d0").c_str()));
  ASSERT_EQ(attempts.size(), 1026u);
  EXPECT_EQ(attempts[1024], beyond);
  EXPECT_EQ(attempts[1025], beyond);
}

TEST_F(DirectoryCreation, MissingChainIsTriedUpwardsThenCreatedDownwards) {
  const std::wstring l1 = root_ + L"\\L1", l2 = l1 + L"\\L2", l3 = l2 + L"\\L3";
  EXPECT_TRUE(create_parent_directories((l3 + L"\\file.txt").c_str()));
  EXPECT_EQ(attempts, (std::vector<std::wstring>{l3, l2, l1, l2, l3}));
  EXPECT_TRUE(path_exists(l3));
  attempts.clear();
  EXPECT_TRUE(create_parent_directories((l3 + L"\\other.txt").c_str()));
  EXPECT_TRUE(create_parent_directories((l1 + L"\\near.txt").c_str()));
  EXPECT_TRUE(attempts.empty()) << "all three levels are remembered";
}

TEST_F(DirectoryCreation, PathsWithoutADirectoryToCreate) {
  static const struct {
    const wchar_t* path;
  } kCases[] = {{L""}, {L"name.txt"}, {L"\\name.txt"}, {L"C:\\name.txt"}};
  for (const auto& c : kCases) {
    EXPECT_TRUE(create_parent_directories(c.path)) << narrow(c.path);
  }
  EXPECT_TRUE(attempts.empty());
  // A trailing backslash names the directory itself.
  EXPECT_TRUE(create_parent_directories((root_ + L"\\sub\\").c_str()));
  EXPECT_EQ(attempts, std::vector<std::wstring>{root_ + L"\\sub"});
  EXPECT_TRUE(path_exists(root_ + L"\\sub"));
}

// Levels that fail on the way up are tried once more on the way down, the topmost one
// too when nothing above it exists; failures are not remembered. A file where a
// directory should be counts as existing (and is remembered), but nothing goes below it.
TEST_F(DirectoryCreation, FailedLevelsAreTriedAgainOnTheWayDown) {
  const std::wstring file = root_ + L"\\file.txt", below_file = file + L"\\a";
  vornix_test::write_file(file, "x");
  EXPECT_FALSE(create_parent_directories((below_file + L"\\b.txt").c_str()));
  EXPECT_EQ(attempts, (std::vector<std::wstring>{below_file, file, below_file}));
  attempts.clear();
  EXPECT_FALSE(create_parent_directories((below_file + L"\\b.txt").c_str()));
  EXPECT_EQ(attempts, (std::vector<std::wstring>{below_file, below_file}));

  attempts.clear();
  EXPECT_FALSE(create_parent_directories(L"in|valid\\sub\\file.txt"));
  EXPECT_EQ(attempts, (std::vector<std::wstring>{L"in|valid\\sub", L"in|valid", L"in|valid", L"in|valid\\sub"}));
}

TEST_F(DirectoryCreation, CallsTakeTheLongFormOfFullPaths) {
  const std::wstring deep = root_ + L"\\" + std::wstring(240, L'd') + L"\\" + std::wstring(240, L'e');
  EXPECT_TRUE(create_parent_directories((deep + L"\\file.txt").c_str()));
  ASSERT_FALSE(call_paths.empty());
  EXPECT_EQ(call_paths[0], L"\\\\?\\" + deep);
  EXPECT_TRUE(path_exists(L"\\\\?\\" + deep));
  RemoveDirectoryW((L"\\\\?\\" + deep).c_str());
}

TEST_F(DirectoryCreation, ThePrivateDirectoryIsTheUsersAloneAndNeverTakenOver) {
  const std::wstring run = root_ + L"\\run";
  EXPECT_EQ(create_private_directory(run.c_str()), (unsigned long)ERROR_SUCCESS);
  EXPECT_EQ(call_paths, std::vector<std::wstring>{L"\\\\?\\" + run});
  // One entry, for the user, inherited by files and folders below; nothing of the
  // parent folder's entries comes in.
  char expected[160];
  snprintf(expected, sizeof expected, "list protected; allow mask %#lx flags %#x for the user",
           (unsigned long)FILE_ALL_ACCESS, (unsigned)(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
  EXPECT_EQ(descriptors, std::vector<std::string>{expected});
  EXPECT_EQ(create_private_directory(run.c_str()), (unsigned long)ERROR_ALREADY_EXISTS);
  // Remembered: entries below it cost no call.
  attempts.clear();
  EXPECT_TRUE(create_parent_directories((run + L"\\file.txt").c_str()));
  EXPECT_TRUE(attempts.empty());
  EXPECT_EQ(descriptors.front(), expected);
}

}  // namespace
