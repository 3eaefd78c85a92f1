// In-process tests of the launcher's procedures whose effects need no payload: the child
// command line and the clean-up. Console control events cannot be delivered to a
// GUI-subsystem process under Wine (GenerateConsoleCtrlEvent fails there), so the
// handler is called on a thread of its own while a real child process runs, as the
// system would call it.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>

#include <string>
#include <thread>
#include <vector>

#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/entry_names.h"
#include "launcher/entry_overlap.h"
#include "launcher/extraction_directory.h"
#include "launcher/launcher_state.h"
#include "launcher/program_start.h"
#include "launcher/stale_runs.h"
#include "launcher/tree_removal.h"
#include "argument_quoting_cases.h"
#include "process_runner.h"
#include "tests/support/import_slot.h"

namespace {

std::wstring command_line_for(std::vector<std::wstring> arguments) {
  std::vector<wchar_t*> pointers;
  for (auto& a : arguments) pointers.push_back(a.data());
  build_child_command_line(pointers.data(), (int)pointers.size());
  return child_command_line;
}

TEST(ChildCommandLine, QuotesOnlyWhatNeedsIt) {
  for (const auto& c : vornix_test::kArgumentQuotingCases) {
    SCOPED_TRACE(vornix_test::narrow(c.argument));
    EXPECT_EQ(command_line_for({L"C:\\x\\app.exe", c.argument}), std::wstring(L"C:\\x\\app.exe ") + c.written);
  }
}

TEST(ChildCommandLine, SplitsBackIntoTheSameArguments) {
  std::vector<std::wstring> arguments = {L"C:\\Program Files\\app.exe", L"", L"a b\\", L"\\\\\"\\", L"\"\"", L"x"};
  std::wstring line = command_line_for(arguments);
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_EQ(count, (int)arguments.size()) << vornix_test::narrow(line);
  for (int i = 0; i < count; ++i) EXPECT_EQ(split[i], arguments[i]) << i;
  LocalFree(split);
}

// The mode comes from the first entry's name; the image must agree before it is started.
TEST(ProgramMode, ANameEndingInExeNamesAProgramWhichItsImageMustBe) {
  const std::pair<const wchar_t*, bool> names[] = {
      {L"tool.exe", true},      {L"TOOL.EXE", true}, {L"sub\\Tool.eXe", true}, {L".exe", true},
      {L"tool.exe.dll", false}, {L"tool.ex", false}, {L"toolexe", false},      {L"exe", false},
      {L"tool.dll", false},     {L"", false},
  };
  for (const auto& [name, program] : names) EXPECT_EQ(names_program(name), program) << vornix_test::narrow(name);
  const std::wstring here = vornix_test::executable_directory();
  const std::pair<std::wstring, bool> images[] = {
      {here + L"\\sleeper.exe", true},                // a 64-bit program
      {here + L"\\fixture_dep.dll", false},           // a 64-bit DLL
      {here + L"\\e2e_data\\x86_program.exe", false},  // a 32-bit program
      {here + L"\\e2e_data\\hello.txt", false},      // no PE file
      {here + L"\\e2e_data\\missing.exe", false},
  };
  for (const auto& [path, program] : images) EXPECT_EQ(image_is_program(path.c_str()), program) << vornix_test::narrow(path);
}

HANDLE start_sleeper(const wchar_t* milliseconds) {
  std::wstring line = L"sleeper.exe " + std::wstring(milliseconds);
  std::wstring program = vornix_test::executable_directory() + L"\\sleeper.exe";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  EXPECT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));
  CloseHandle(info.hThread);
  return info.hProcess;
}

class Cleanup : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = vornix_test::make_temp_directory(L"vornix_cleanup_");
    CreateDirectoryW((directory_ + L"\\sub").c_str(), nullptr);
    vornix_test::write_file(directory_ + L"\\sub\\file.txt", "x");
    wcscpy(extraction_directory, directory_.c_str());
    InterlockedExchange(&cleanup_armed, 1);
    InterlockedExchange(&run_interrupted, 0);
    InterlockedExchange(&child_released, 1);  // a child that runs the application
    pauses_ = 0;
    cleanup_pause = [](DWORD) { ++pauses_; };
  }
  void TearDown() override { vornix_test::remove_tree(directory_); }


  std::wstring directory_;
  static int pauses_;
};
int Cleanup::pauses_;

TEST_F(Cleanup, RemovesTheTreeAtTheFirstAttempt) {
  cleanup_run();
  EXPECT_FALSE(vornix_test::path_exists(directory_));
  EXPECT_EQ(pauses_, 0);
}

TEST_F(Cleanup, DeletesNothingBeforeTheReaderIsOpen) {
  InterlockedExchange(&cleanup_armed, 0);
  cleanup_run();
  EXPECT_TRUE(vornix_test::path_exists(directory_ + L"\\sub\\file.txt"));
}

TEST_F(Cleanup, MissingDirectoryOrAFileAtItsPathMeansOneAttempt) {
  vornix_test::remove_tree(directory_);
  cleanup_run();
  EXPECT_EQ(pauses_, 0);
  vornix_test::write_file(directory_, "a file, not a directory");
  cleanup_run();
  EXPECT_EQ(pauses_, 0);
}

TEST_F(Cleanup, AFileHeldOpenGetsTwentyOneAttemptsThenIsLeft) {
  HANDLE held = CreateFileW((directory_ + L"\\sub\\file.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  cleanup_run();
  EXPECT_EQ(pauses_, 20) << "a pause before each of the 20 further attempts";
  EXPECT_TRUE(vornix_test::path_exists(directory_ + L"\\sub\\file.txt"));
  CloseHandle(held);
  pauses_ = 0;
  InterlockedExchange(&cleanup_armed, 1);  // a later run's clean-up of the same folder
  cleanup_run();
  EXPECT_FALSE(vornix_test::path_exists(directory_));
  EXPECT_EQ(pauses_, 0);
}

TEST_F(Cleanup, ConsoleEventGivesTheChildItsTimeThenTerminatesIt) {
  child_process_handle = start_sleeper(L"60000");
  BOOL handled = TRUE;
  std::thread([&] { handled = console_control_handler(CTRL_C_EVENT); }).join();
  EXPECT_FALSE(handled) << "the default handler must still end the process";
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(child_process_handle, &code);
  EXPECT_EQ(code, 0u) << "terminated with exit code 0";
  EXPECT_FALSE(vornix_test::path_exists(directory_));
  CloseHandle(child_process_handle);
  child_process_handle = nullptr;
}

// A child that runs the application and ends within its grace time ends by itself. One
// started while the extraction runs and not yet let go on has run nothing of the
// application: an event ends it at once, without the grace time in which it would have
// ended by itself too.
TEST_F(Cleanup, ConsoleEventLetsAChildThatEndsInTimeEndAndEndsAWaitingOneAtOnce) {
  static const struct {
    const char* child;
    LONG released;
    DWORD code;
  } kCases[] = {{"runs the application", 1, 7u}, {"waits to go on", 0, 0u}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.child);
    TearDown();  // a fresh folder for each row
    SetUp();
    InterlockedExchange(&child_released, c.released);
    child_process_handle = start_sleeper(L"300");
    std::thread([] { console_control_handler(CTRL_CLOSE_EVENT); }).join();
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(child_process_handle, &code);
    EXPECT_EQ(code, c.code) << "7: ended by itself; 0: terminated";
    EXPECT_FALSE(vornix_test::path_exists(directory_));
    CloseHandle(child_process_handle);
    child_process_handle = nullptr;
  }
}

// The main thread holds the extraction lock while it writes, as extract_payload does; the
// event comes on a thread of its own (Wine delivers none to a GUI process).
TEST_F(Cleanup, AnInterruptStopsTheExtractionFirstAndTheWalkRunsOnce) {
  AcquireSRWLockExclusive(&extraction_lock);
  std::thread handler([] { console_control_handler(CTRL_C_EVENT); });
  for (int round = 0; round < 1000 && InterlockedCompareExchange(&run_interrupted, 0, 0) == 0; ++round) Sleep(10);
  EXPECT_EQ(run_interrupted, 1) << "the extraction is asked to stop at its next write";
  Sleep(300);
  EXPECT_TRUE(vornix_test::path_exists(directory_ + L"\\sub\\file.txt")) << "nothing goes while it writes";
  ReleaseSRWLockExclusive(&extraction_lock);
  handler.join();
  EXPECT_FALSE(vornix_test::path_exists(directory_));
  // The main thread's own ending, after the handler's walk: nothing more is deleted.
  CreateDirectoryW(directory_.c_str(), nullptr);
  cleanup_run();
  EXPECT_TRUE(vornix_test::path_exists(directory_)) << "the walk runs once";
}

TEST_F(Cleanup, OnlyTheFiveConsoleEventsClean) {
  for (DWORD type : {3u, 4u, 7u}) EXPECT_FALSE(console_control_handler(type));
  EXPECT_TRUE(vornix_test::path_exists(directory_ + L"\\sub\\file.txt"));
  for (DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    TearDown();  // a fresh folder for each event
    SetUp();
    EXPECT_FALSE(console_control_handler(type));
    EXPECT_FALSE(vornix_test::path_exists(directory_)) << type;
  }
}

TEST(EntryNames, OnlyPlainRelativePathsAreSafe) {
  static const struct {
    const wchar_t* name;
    bool safe;
  } kCases[] = {
      {L"app.dll", true},
      {L"lib\\site-packages\\x.pyd", true},
      {L"name with blanks.txt", true},
      {L"...", true},  // three dots name a file, not a folder above
      {L"", false},
      {L"\\abs.txt", false},
      {L"C:\\abs.txt", false},
      {L"C:rel.txt", false},
      {L"..\\x", false},
      {L"a\\..\\..\\x", false},
      {L".\\x", false},
      {L"a\\.", false},
      {L"a\\\\b", false},
      {L"a\\", false},
      {L"a/b", false},
      {L"file.txt:stream", false},
      {L"tab\there", false},
      {L"nl\n", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(entry_name_is_safe(c.name), c.safe) << vornix_test::narrow(c.name);
  }
}

// Whether an entry must wait for the entries before it: where the system may take its name,
// or a folder on its path, as an earlier entry's (by Windows' rules or Wine's), and never
// for names that are merely alike.
TEST(EntryOverlap, AnEntryWaitsWhereTheSystemMayTakeItsNameAsAnEarlierOne) {
  static const struct {
    const wchar_t* earlier;
    const wchar_t* later;
    bool waits;
  } kCases[] = {
      {L"a.txt", L"A.TXT", true},
      {L"a.txt", L"a.txt", true},
      {L"a.txt", L"a.txt.", true},
      {L"a.txt", L"a.txt ", true},
      {L"I.txt", L"\u0131.txt", true},  // the dotless i upper-cases to I
      {L"K", L"\u212A", true},          // the Kelvin sign lower-cases to k
      {L"\u03A3", L"\u03C2", true},     // capital and final sigma
      {L"blocker", L"Blocker\\inner.txt", true},  // a file where a folder must be
      {L"lib\\x.py", L"LIB", true},               // a folder where a file must be
      {L"anything", L"PROGRA~1\\x", true},        // a short name may name any long one
      {L"a.txt", L"b.txt", false},
      {L"lib\\a.py", L"LIB\\b.py", false},  // one folder, two files
      {L"lib\\a.py", L"lib.py", false},
      {L"a", L"b\\a", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(vornix_test::narrow(std::wstring(c.earlier) + L" then " + c.later));
    entry_keys keys{};
    EXPECT_FALSE(entry_may_meet_earlier(&keys, c.earlier));
    EXPECT_EQ(entry_may_meet_earlier(&keys, c.later), c.waits);
    forget_entry_keys(&keys);
  }
}

// Thousands of names, as a large payload has: none waits for another, and each is still
// known at the end.
TEST(EntryOverlap, ManyDistinctNamesNeverWait) {
  entry_keys keys{};
  for (int i = 0; i < 5000; ++i) {
    const std::wstring name = L"d" + std::to_wstring(i % 50) + L"\\f" + std::to_wstring(i);
    ASSERT_FALSE(entry_may_meet_earlier(&keys, name.c_str())) << i;
  }
  EXPECT_TRUE(entry_may_meet_earlier(&keys, L"D49\\F4999"));
  EXPECT_TRUE(entry_may_meet_earlier(&keys, L"d7\\f7\\below"));
  forget_entry_keys(&keys);
}

// A chain as deep as a payload's names allow (505 levels of "dNNN\"), 20 files at its
// bottom, and a read-only file on the way: gone in one walk, nothing beside it touched.
TEST(TreeRemoval, RemovesDeepChainsWholeAndNothingBeside) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_deep_chain_");
  vornix_test::write_file(scratch + L"\\canary.txt", "canary");
  const std::wstring root = scratch + L"\\run";
  std::wstring folder = L"\\\\?\\" + root;
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  for (int level = 0; level < 505; ++level) {
    wchar_t name[8];
    swprintf(name, 8, L"\\d%03d", level % 1000);
    folder += name;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << level;
    if (level == 250) {
      vornix_test::write_file(folder + L"\\readonly.txt", "r");
      SetFileAttributesW((folder + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    }
  }
  for (int file = 0; file < 20; ++file) vornix_test::write_file(folder + L"\\f" + std::to_wstring(file), "x");
  EXPECT_EQ(delete_directory_tree(root.c_str(), nullptr), TREE_GONE);
  EXPECT_FALSE(vornix_test::path_exists(root));
  EXPECT_EQ(vornix_test::read_file(scratch + L"\\canary.txt"), "canary");
  vornix_test::remove_tree(scratch);  // made above by this test
}

// Removes the Unix links below `folder` without going through them (remove_tree would).
void remove_links_below(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName, path = folder + L"\\" + name;
    if (name == L"." || name == L".." || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      EXPECT_TRUE(vornix_test::remove_directory_link(path)) << vornix_test::narrow(path);
    } else {
      remove_links_below(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The folder below `folder` that holds an entry of that name, found without going
// through links; empty when there is none. The walk holds its folders open for deletion,
// so they are listed through handles that share it.
std::wstring folder_holding(const std::wstring& folder, const std::wstring& entry) {
  if (vornix_test::path_exists(L"\\\\?\\" + folder + L"\\" + entry)) return folder;
  HANDLE listed = CreateFileW((L"\\\\?\\" + folder).c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  std::wstring holder;
  if (listed == INVALID_HANDLE_VALUE) return holder;
  alignas(8) unsigned char listing[8192];
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
       holder.empty() && GetFileInformationByHandleEx(listed, kind, listing, sizeof listing);
       kind = FileFullDirectoryInfo) {
    for (auto* record = reinterpret_cast<FILE_FULL_DIR_INFO*>(listing); holder.empty();
         record = reinterpret_cast<FILE_FULL_DIR_INFO*>(reinterpret_cast<unsigned char*>(record) +
                                                        record->NextEntryOffset)) {
      const std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      const DWORD attributes = record->FileAttributes;
      if (name != L"." && name != L".." && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        holder = folder_holding(folder + L"\\" + name, entry);
      }
      if (record->NextEntryOffset == 0) break;
    }
  }
  CloseHandle(listed);
  return holder;
}

// A folder that the walk has listed as a plain folder is replaced by a link to a canary
// folder outside before the walk opens it: the walk must not go in. The swap happens in
// the pause before the walk tries again a file that the test holds open, which the listing
// (in name order) gives before the folder; Wine makes no junctions, so the link is a Unix
// one, whose folder the volume cannot tell from a plain one. Once at the top of the tree
// and once in a chain deeper than the walk keeps in place.
std::wstring swap_root, swap_target;
void swap_folder_for_link(unsigned long) {
  // Where the walk has it now: it moves deep folders up.
  const std::wstring swapped_folder = folder_holding(swap_root, L"a-held.txt") + L"\\sub";
  if (!vornix_test::path_exists(L"\\\\?\\" + swapped_folder + L"\\inner.txt")) return;
  EXPECT_TRUE(MoveFileW((L"\\\\?\\" + swapped_folder).c_str(), (L"\\\\?\\" + swap_target + L"\\moved").c_str()));
  EXPECT_TRUE(vornix_test::make_directory_link(swapped_folder, swap_target + L"\\outside"));
}

TEST(TreeRemoval, NeverEntersAFolderSwappedForALinkAfterItWasListed) {
  for (int depth : {0, 20}) {
    SCOPED_TRACE(depth);
    const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_swapped_folder_");
    ASSERT_TRUE(CreateDirectoryW((scratch + L"\\outside").c_str(), nullptr));
    vornix_test::write_file(scratch + L"\\outside\\canary.txt", "canary");
    // An empty folder: only the folder check keeps it, as each file has its own.
    ASSERT_TRUE(CreateDirectoryW((scratch + L"\\outside\\kept").c_str(), nullptr));
    const std::wstring root = scratch + L"\\run";
    std::wstring folder = root;
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    for (int level = 0; level < depth; ++level) {
      folder += L"\\d" + std::to_wstring(level);
      ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
    }
    vornix_test::write_file(L"\\\\?\\" + folder + L"\\a-held.txt", "held");
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder + L"\\sub").c_str(), nullptr));
    vornix_test::write_file(L"\\\\?\\" + folder + L"\\sub\\inner.txt", "x");
    HANDLE held = CreateFileW((L"\\\\?\\" + folder + L"\\a-held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    swap_root = root;
    swap_target = scratch;
    const removal_retries retries = {1, 0, swap_folder_for_link};
    EXPECT_EQ(delete_directory_tree(root.c_str(), &retries), TREE_REMAINS);
    CloseHandle(held);
    EXPECT_TRUE(vornix_test::path_exists(scratch + L"\\moved\\inner.txt")) << "the swap was made";
    EXPECT_EQ(vornix_test::read_file(scratch + L"\\outside\\canary.txt"), "canary");
    EXPECT_TRUE(vornix_test::path_exists(scratch + L"\\outside\\kept"));
    remove_links_below(root);
    vornix_test::remove_tree(scratch);  // made above by this test, its link removed
  }
}

// Under Wine a walk moves folders deeper than 16 levels up into the directory as
// ".removing-N"; one that leaves such a folder (a file in it held) leaves it there. The
// next walk of the directory removes it and still moves its own deep folders up, past the
// name taken: the held file of the second chain is found in ".removing-1".
TEST(TreeRemoval, AWalkAfterOneCutShortRemovesWhatItMovedUp) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_moved_up_");
  vornix_test::write_file(scratch + L"\\canary.txt", "canary");
  const std::wstring root = scratch + L"\\run";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  auto held_chain = [&](const wchar_t* prefix) {
    std::wstring folder = root;
    for (int level = 0; level < 20; ++level) {
      folder += L"\\" + std::wstring(prefix) + std::to_wstring(level);
      EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    vornix_test::write_file(folder + L"\\held.txt", "held");
    return CreateFileW((folder + L"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  };
  HANDLE first = held_chain(L"c");
  EXPECT_EQ(delete_directory_tree(root.c_str(), nullptr), TREE_REMAINS);
  EXPECT_TRUE(vornix_test::path_exists(root + L"\\.removing-0\\c17\\c18\\c19\\held.txt"));
  HANDLE second = held_chain(L"e");
  EXPECT_EQ(delete_directory_tree(root.c_str(), nullptr), TREE_REMAINS);
  EXPECT_TRUE(vornix_test::path_exists(root + L"\\.removing-1\\e17\\e18\\e19\\held.txt"));
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_EQ(delete_directory_tree(root.c_str(), nullptr), TREE_GONE);
  EXPECT_FALSE(vornix_test::path_exists(root));
  EXPECT_EQ(vornix_test::read_file(scratch + L"\\canary.txt"), "canary");
  vornix_test::remove_tree(scratch);  // made above by this test
}

// A parent killed during its clean-up, or one that had to leave a file in use, must leave a
// folder that still names it: without its marker no later sweep would ever remove the rest.
TEST(TreeRemoval, TheRunsMarkerGoesLastAndOnlyWhenAllElseWent) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_marker_last_");
  vornix_test::write_file(scratch + L"\\canary.txt", "canary");
  const std::wstring root = scratch + L"\\run";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  const std::wstring marker = root + L"\\" RUN_MARKER_NAME;
  vornix_test::write_file(marker, "marker");
  for (const wchar_t* name : {L"\\a.txt", L"\\vornix-onefile.runs", L"\\z.txt"}) {
    vornix_test::write_file(root + name, "x");
  }
  ASSERT_TRUE(CreateDirectoryW((root + L"\\sub").c_str(), nullptr));
  vornix_test::write_file(root + L"\\sub\\" RUN_MARKER_NAME, "not the run's own");
  vornix_test::write_file(root + L"\\sub\\held.txt", "held");
  HANDLE held = CreateFileW((root + L"\\sub\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(delete_directory_tree(root.c_str(), nullptr), TREE_REMAINS);
  EXPECT_EQ(vornix_test::read_file(marker), "marker");
  for (const wchar_t* gone : {L"\\a.txt", L"\\vornix-onefile.runs", L"\\z.txt", L"\\sub\\" RUN_MARKER_NAME}) {
    EXPECT_FALSE(vornix_test::path_exists(root + gone)) << vornix_test::narrow(gone);
  }
  CloseHandle(held);
  EXPECT_EQ(delete_directory_tree(root.c_str(), nullptr), TREE_GONE);
  EXPECT_FALSE(vornix_test::path_exists(root));
  EXPECT_EQ(vornix_test::read_file(scratch + L"\\canary.txt"), "canary");
  vornix_test::remove_tree(scratch);  // made above by this test
}

// Files of one folder are deleted on several threads, the walker among them; one left on
// any of them (held open, its attempts spent) keeps the folder and the run's marker. The
// held file comes first, amid or last in a listing longer than the walker hands over at
// once, so that it is left on a deleter thread or on the walker.
int held_file_pauses;
void count_and_sleep(unsigned long milliseconds) {
  ++held_file_pauses;
  Sleep(milliseconds);
}

TEST(TreeRemoval, AFileLeftOnAnyThreadKeepsItsFolderAndTheMarker) {
  for (const wchar_t* held_name : {L"a-held.txt", L"m-held.txt", L"z-held.txt"}) {
    SCOPED_TRACE(vornix_test::narrow(held_name));
    const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_threads_left_");
    vornix_test::write_file(scratch + L"\\canary.txt", "canary");
    const std::wstring root = scratch + L"\\run";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    vornix_test::write_file(root + L"\\" RUN_MARKER_NAME, "marker");
    std::vector<std::wstring> others;
    for (int file = 0; file < 100; ++file) {
      others.push_back(root + (file < 50 ? L"\\e" : L"\\p") + std::to_wstring(100 + file) + L".txt");
    }
    for (const std::wstring& other : others) vornix_test::write_file(other, "x");
    const std::wstring held_path = root + L"\\" + held_name;
    vornix_test::write_file(held_path, "held");
    HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    held_file_pauses = 0;
    const removal_retries retries = {3, 20, count_and_sleep};
    EXPECT_EQ(delete_directory_tree(root.c_str(), &retries), TREE_REMAINS);
    CloseHandle(held);
    EXPECT_EQ(held_file_pauses, 3);
    EXPECT_EQ(vornix_test::read_file(root + L"\\" RUN_MARKER_NAME), "marker");
    EXPECT_EQ(vornix_test::read_file(held_path), "held");
    for (const std::wstring& other : others) EXPECT_FALSE(vornix_test::path_exists(other)) << vornix_test::narrow(other);
    EXPECT_EQ(vornix_test::read_file(scratch + L"\\canary.txt"), "canary");
    vornix_test::remove_tree(scratch);  // made above by this test
  }
}

// Wine 8 has no POSIX deletion (the call fails with STATUS_NOT_IMPLEMENTED), so what a
// system with it gets is seen at the call: a recorder in the walk's slot answers the
// extended call as such a system would: the entry goes, read-only or not.
std::vector<std::pair<int, unsigned long>> deletion_calls;
tree_set_information_function* system_set_information;

long record_set_information(void* handle, void* status_block, void* information, unsigned long length, int kind) {
  unsigned long flags = kind == 64 ? *static_cast<unsigned long*>(information) : 0;
  deletion_calls.push_back({kind, flags});
  if (kind != 64) return system_set_information(handle, status_block, information, length, kind);
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  system_set_information(handle, status_block, &basic, sizeof basic, 4);
  unsigned char delete_it = 1;
  return system_set_information(handle, status_block, &delete_it, sizeof delete_it, 13);
}

TEST(TreeRemoval, DeletesWithPosixSemanticsWhereTheSystemHasThem) {
  const std::wstring root = vornix_test::make_temp_directory(L"vornix_posix_delete_");
  delete_directory_tree(root.c_str(), nullptr);  // resolves the system's calls
  ASSERT_FALSE(vornix_test::path_exists(root));
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\sub").c_str(), nullptr));
  vornix_test::write_file(root + L"\\sub\\file.txt", "x");
  vornix_test::write_file(root + L"\\readonly.txt", "x");
  SetFileAttributesW((root + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  system_set_information = tree_set_information_file;
  tree_set_information_file = record_set_information;
  deletion_calls.clear();
  enum tree_removal_result result = delete_directory_tree(root.c_str(), nullptr);
  tree_set_information_file = system_set_information;
  EXPECT_EQ(result, TREE_GONE);
  // Delete, POSIX semantics, ignore read-only: once per entry (two files, two folders),
  // and never the read-only attribute cleared or the old call made.
  const std::vector<std::pair<int, unsigned long>> expected(4, {64, 0x13});
  EXPECT_EQ(deletion_calls, expected);
  vornix_test::remove_tree(root);
}

TEST(TreeRemoval, DeletesOnlyWhatCanBeARunsOwnDirectory) {
  const std::wstring temp = vornix_test::temp_directory();
  wchar_t home[MAX_PATH];
  GetEnvironmentVariableW(L"USERPROFILE", home, MAX_PATH);
  static const struct {
    std::wstring directory;
    bool allowed;
  } kCases[] = {
      {temp + L"\\onefile_1_000001_abcdefghijk", true},
      {L"\\\\server\\share\\run", true},
      {L"", false},
      {L"relative\\dir", false},
      {L"\\rooted\\dir", false},
      {L"C:", false},
      {L"C:\\", false},
      {L"C:relative", false},
      {L"\\\\server\\share", false},
      {L"\\\\server\\share\\", false},
      {L"\\\\?\\C:\\x", false},
      {temp, false},
      {temp + L"\\", false},
      {temp + L"\\..", false},
      {temp + L"\\.\\x", false},
      {temp + L"\\a\\\\b", false},
      {temp.substr(0, temp.rfind(L'\\')), false},  // above %TEMP%
      {home, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(directory_may_be_deleted(c.directory.c_str()), c.allowed) << vornix_test::narrow(c.directory);
  }
  EXPECT_FALSE(directory_may_be_deleted(nullptr));
}

// At the exit of a death test's process: a clean-up armed by the code under test shows as
// exit code 3 and a line on standard error, which the death test's expectation then refuses.
void refuse_an_armed_cleanup() {
  if (cleanup_armed != 0) {
    fputs("the clean-up was armed\n", stderr);
    _exit(3);
  }
}

// Folders beside a run's own, with the default template's shape ("onefile_{PID}_{TIME_US}_
// {RANDOM}") or another, each with a canary inside. Only runs whose parent is gone go.
class StaleRuns : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = vornix_test::make_temp_directory(L"vornix_stale_runs_");
    swprintf(extraction_directory, EXTRACTION_DIRECTORY_UNITS, L"%ls\\onefile_%lu_000001_OurOwnRun01", scratch_.c_str(),
             GetCurrentProcessId());
  }
  void TearDown() override { vornix_test::remove_tree(scratch_); }  // made by SetUp

  std::wstring make_run(const std::wstring& name, const char* marker) {
    std::wstring folder = scratch_ + L"\\" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    vornix_test::write_file(folder + L"\\canary.txt", "canary");
    if (marker != nullptr) vornix_test::write_file(folder + L"\\vornix-onefile.run", marker);
    return folder;
  }
  static std::string marker_of(DWORD id, unsigned long long created) {
    return "vornix-onefile run 1\n" + std::to_string(id) + " " + std::to_string(created) + "\n";
  }
  static unsigned long long created_of(HANDLE process) {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    return (unsigned long long)created.dwHighDateTime << 32 | created.dwLowDateTime;
  }
  std::wstring scratch_;
};

// No process has an id this large (Wine and Windows give multiples of four, far lower).
const DWORD kNoSuchProcess = 4000000;

TEST_F(StaleRuns, OnlyFoldersOfGoneParentsWithValidMarkersGo) {
  HANDLE live = start_sleeper(L"60000");
  const DWORD live_id = GetProcessId(live);
  const unsigned long long live_created = created_of(live);
  const std::string dead = marker_of(kNoSuchProcess, 132000000000000000ull);
  const std::string live_marker = marker_of(live_id, live_created);
  const std::string reused = marker_of(live_id, live_created + 1);
  const std::string forged = "vornix-onefile run 1\n" + std::to_string(kNoSuchProcess) + " 12x\n";
  const std::string trailing = dead + "more\n";
  const struct {
    const wchar_t* name;
    const std::string* marker;
    bool goes;
  } kCases[] = {
      {L"onefile_4000000_123456_AAAAAAAAAAA", &dead, true},
      {L"onefile_16_654321_bbbbbbbbb-_", &reused, true},  // its id now names another process
      {L"onefile_4000000_123456_CCCCCCCCCCC", &forged, false},
      {L"onefile_4000000_123456_DDDDDDDDDDD", &trailing, false},
      {L"onefile_4000000_123456_EEEEEEEEEEE", nullptr, false},  // no marker
      {L"onefile_16_123456_FFFFFFFFFFF", &live_marker, false},
      {L"other_4000000_123456_GGGGGGGGGGG", &dead, false},   // no run's name
      {L"onefile_4000000_12345_HHHHHHHHHHH", &dead, false},  // five digits where six are
  };
  for (const auto& c : kCases) make_run(c.name, c.marker ? c.marker->c_str() : nullptr);
  sweep_stale_runs();
  for (const auto& c : kCases) {
    EXPECT_EQ(vornix_test::path_exists(scratch_ + L"\\" + c.name), !c.goes) << vornix_test::narrow(c.name);
    if (!c.goes) {
      EXPECT_EQ(vornix_test::read_file(scratch_ + L"\\" + c.name + L"\\canary.txt"), "canary");
    }
  }
  TerminateProcess(live, 0);
  WaitForSingleObject(live, 10000);
  CloseHandle(live);
}

TEST_F(StaleRuns, AtMostFourGoInOneSweep) {
  for (int i = 0; i < 6; ++i) {
    make_run(L"onefile_4000000_12345" + std::to_wstring(i) + L"_AAAAAAAAAAA", marker_of(kNoSuchProcess, 1).c_str());
  }
  sweep_stale_runs();
  int left = 0;
  for (int i = 0; i < 6; ++i) left += vornix_test::path_exists(scratch_ + L"\\onefile_4000000_12345" + std::to_wstring(i) + L"_AAAAAAAAAAA");
  EXPECT_EQ(left, 2);
}

// Wine runs every Windows user as the one Unix user and reports the same owner for every
// file, so another user's folder is made at the call: the owner query answers with the
// well-known SID of the local system.
using QuerySecurity = LONG(NTAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG, PULONG);
QuerySecurity system_query_security;
}  // namespace
extern "C" QuerySecurity __imp_NtQuerySecurityObject;
namespace {
LONG NTAPI owner_is_system(HANDLE object, SECURITY_INFORMATION wanted, PSECURITY_DESCRIPTOR descriptor, ULONG length,
                           PULONG needed) {
  if (wanted != OWNER_SECURITY_INFORMATION) return system_query_security(object, wanted, descriptor, length, needed);
  static SID system_sid = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&absolute, &system_sid, FALSE);
  DWORD size = length;
  BOOL made = MakeSelfRelativeSD(&absolute, descriptor, &size);
  *needed = size;
  return made ? 0 : (LONG)0xC0000023;  // STATUS_BUFFER_TOO_SMALL
}

void set_query_security_slot(QuerySecurity function) {
  vornix_test::set_import_slot(__imp_NtQuerySecurityObject, function);
}

TEST_F(StaleRuns, AFolderOfAnotherUserIsNeverTouched) {
  std::wstring folder = make_run(L"onefile_4000000_123456_AAAAAAAAAAA", marker_of(kNoSuchProcess, 1).c_str());
  sweep_stale_runs();  // nothing beside ours yet but this one: it goes, the slot is resolved
  ASSERT_FALSE(vornix_test::path_exists(folder));
  folder = make_run(L"onefile_4000000_123456_AAAAAAAAAAA", marker_of(kNoSuchProcess, 1).c_str());
  system_query_security = __imp_NtQuerySecurityObject;
  set_query_security_slot(owner_is_system);
  sweep_stale_runs();
  set_query_security_slot(system_query_security);
  EXPECT_EQ(vornix_test::read_file(folder + L"\\canary.txt"), "canary");
}

// In a process of its own (a death test), as the parent would meet it: a directory at the
// computed path that someone else made first is neither used nor touched, and the clean-up
// never takes it for its own (checked in that process, at its exit).
TEST(ExtractionDirectory, AnExistingDirectoryEndsTheRunUntouched) {
  const std::wstring existing = vornix_test::temp_directory() + L"\\vornix_existing_extraction_directory";
  CreateDirectoryW(existing.c_str(), nullptr);
  vornix_test::write_file(existing + L"\\theirs.txt", "made by someone else");
  wcscpy(extraction_directory, existing.c_str());
  EXPECT_EXIT(
      {
        atexit(refuse_an_armed_cleanup);
        exit(create_extraction_directory() ? 0 : 2);
      },
      testing::ExitedWithCode(2), "Error, extraction directory '.*vornix_existing_extraction_directory' exists already\\.");
  EXPECT_EQ(vornix_test::read_file(existing + L"\\theirs.txt"), "made by someone else");
  vornix_test::remove_tree(existing);
}

}  // namespace
