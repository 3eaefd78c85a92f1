// How a run ends when it cannot start, seen from outside: the message a user reads, the
// stream it is on and the 32-bit exit status. From a real launcher where Wine can be made to
// fail (a %TEMP% that names a file), and otherwise from the launcher's own procedures in a
// process of their own with the system's call refused at this probe's import slot
// (launcher_probe.c): Wine 8 never refuses a console handler, and it starts a child even
// from a command line of 32,767 units, the most the launcher writes (measured).
//
// Where the loader looks for libraries cannot be seen under Wine either (Wine 8 searches
// the current directory even after SetDllDirectoryW with an empty string), so the calls that
// decide it are recorded at the import slot as the launcher makes them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;
using vornix_test::ProcessRun;

std::wstring program(const wchar_t* name) { return vornix_test::executable_directory() + L"\\" + name + L".exe"; }

// Every run's current directory holds canary files, which must come through untouched.
class LauncherStart : public testing::Test {
 protected:
  ProcessResult run(const wchar_t* name, std::vector<std::wstring> arguments,
                    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment = {}) {
    ProcessRun run;
    run.program = program(name);
    run.arguments = std::move(arguments);
    run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
    run.environment.insert(run.environment.end(), environment.begin(), environment.end());
    run.working_directory = canaries_.path();
    return vornix_test::run_process(run);
  }
  void TearDown() override { EXPECT_EQ(canaries_.damage(), ""); }

  vornix_test::CanaryDirectory canaries_;
};

TEST_F(LauncherStart, FailuresToStartSayWhyOnTheirStreamWithStatusTwo) {
  // A %TEMP% that names a file: the extraction directory cannot be made below it.
  const std::wstring file = canaries_.path() + L"\\canary_2.dat";
  const ProcessResult temp_is_a_file = run(L"launcher_e2e", {L"report"}, {{L"TMP", file}, {L"TEMP", file}});
  EXPECT_EQ(temp_is_a_file.exit_code, 2u);
  EXPECT_EQ(temp_is_a_file.out, "");
  EXPECT_EQ(temp_is_a_file.err, "Error, couldn't create extraction directory. ([Error 3] Path not found.)\r\n");

  // The system refuses to start the child.
  const ProcessResult no_child = run(L"launcher_probe", {L"launch"});
  EXPECT_EQ(no_child.exit_code, 2u);
  EXPECT_EQ(no_child.out, "");
  EXPECT_EQ(no_child.err, "Error, couldn't launch child ([Error 5] Access denied.)\r\n");

  // The system refuses the console handler.
  const ProcessResult no_handler = run(L"launcher_probe", {L"console-handler"});
  EXPECT_EQ(no_handler.exit_code, 2u);
  EXPECT_EQ(no_handler.out, "Error, failed to register signal handler.\r\n");
  EXPECT_EQ(no_handler.err, "");
}

// The clean-up's guard never deletes the user's profile folder. It learns that folder from
// the process's token: the environment is set by whoever starts the launcher, so profile
// variables that name another folder must not open the real one to deletion. And it loads
// no shell library for it, whose load costs as much as a process start under Wine. %TEMP%
// lies below the profile under Wine, and a folder above it is refused too: it names
// another folder here (it need not exist for that check).
TEST_F(LauncherStart, TheCleanUpGuardFindsTheProfileFromTheTokenWithoutTheShellLibrary) {
  wchar_t profile[MAX_PATH];
  ASSERT_NE(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH), 0u);
  const std::wstring elsewhere = canaries_.path() + L"\\not_the_profile";
  const ProcessResult r = run(L"launcher_probe", {L"may-delete", profile},
                              {{L"TMP", L"C:\\elsewhere_temp"},
                               {L"TEMP", L"C:\\elsewhere_temp"},
                               {L"USERPROFILE", elsewhere},
                               {L"HOMEDRIVE", L"Q:"},
                               {L"HOMEPATH", L"\\elsewhere"}});
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "may be deleted 0, shell32 loaded 0\r\n");
  const ProcessResult below = run(L"launcher_probe", {L"may-delete", std::wstring(profile) + L"\\run"});
  EXPECT_EQ(below.out, "may be deleted 1, shell32 loaded 0\r\n");
}

// A process takes the one that VORNIX_ONEFILE_PARENT names for its parent when that one
// runs the same file, however either was started: by the same path, through a link to that
// file (Wine resolves Unix links, as Windows does its own), or by the short form of a folder
// on the path; never when it runs a copy. The "parent" is a sleeping probe; the link, the
// copy and the long-named folder are made in a scratch folder of this test.
TEST_F(LauncherStart, TheRoleTestKnowsItsParentByAnySpellingOfTheFile) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_role_spellings_");
  const std::wstring folder = scratch + L"\\a folder with a long name";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring copy = folder + L"\\launcher_probe.exe";
  ASSERT_TRUE(CopyFileW(program(L"launcher_probe").c_str(), copy.c_str(), TRUE));
  ASSERT_EQ(vornix_test::run_unix_command("ln -s '" + vornix_test::unix_path(program(L"launcher_probe")) + "' '" +
                                              vornix_test::unix_path(scratch) + "/linked_probe.exe'",
                                          canaries_.path()),
            0u);
  // Wine makes a folder's short name from a listing of the folder above, %TEMP%, in which
  // parallel tests create and delete all the time; now and then the call fails meanwhile.
  wchar_t short_folder[MAX_PATH];
  DWORD short_length = 0;
  for (int attempt = 0; attempt < 5 && short_length == 0; ++attempt) {
    if (attempt > 0) Sleep(50);
    short_length = GetShortPathNameW(folder.c_str(), short_folder, MAX_PATH);
  }
  ASSERT_NE(short_length, 0u) << GetLastError();
  ASSERT_NE(std::wstring(short_folder), folder) << "the folder has a short form of its own";
  const std::wstring probe_path = program(L"launcher_probe");
  const std::wstring linked = scratch + L"\\linked_probe.exe";
  const std::wstring copy_by_short_folder = std::wstring(short_folder) + L"\\launcher_probe.exe";
  const struct {
    const char* spelling;
    const std::wstring& parent;
    const std::wstring& child;
    const char* role;
  } kCases[] = {
      {"the same path", probe_path, probe_path, "child"},
      {"the file through a link", probe_path, linked, "child"},
      {"the folder by its short form", copy, copy_by_short_folder, "child"},
      {"a copy of the file", copy, probe_path, "parent"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.spelling);
    ProcessRun sleeper;
    sleeper.program = c.parent;
    sleeper.arguments = {L"sleep"};
    sleeper.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
    sleeper.working_directory = canaries_.path();
    vornix_test::RunningProcess parent(sleeper);
    ProcessRun probe;
    probe.program = c.child;
    probe.arguments = {L"role"};
    probe.environment = {{L"VORNIX_ONEFILE_PARENT", std::to_wstring(parent.id())}};
    probe.working_directory = canaries_.path();
    const ProcessResult r = vornix_test::run_process(probe);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, std::string(c.role) + "\r\n");
    TerminateProcess(parent.process(), 0);
    parent.finish();
  }
  // Under Wine a Unix link to a file looks like the file, and deleting it there has deleted
  // its target: the link goes by a Unix call first, then what this test made.
  EXPECT_EQ(vornix_test::run_unix_command("rm '" + vornix_test::unix_path(scratch) + "/linked_probe.exe'",
                                          canaries_.path()),
            0u);
  EXPECT_TRUE(vornix_test::path_exists(probe_path)) << "the link's target stays";
  vornix_test::remove_tree(scratch);  // made above: the folder and the copy
}

// A child that its parent starts while the extraction still runs waits, before it computes
// its folder or loads anything, until its parent writes the folder on the pipe whose
// reading end VORNIX_ONEFILE_RELEASE names (inherited) and closes it; it removes the
// variable either way, so that nothing the application starts sees it. The cache folder
// comes with VORNIX_ONEFILE_FROM_CACHE, as a child started late finds it; a pipe closed
// without a message (the parent's end) or with one that is none lets it go nowhere.
TEST_F(LauncherStart, AChildStartedEarlyWaitsForItsParentToTellItsFolder) {
  const std::wstring folder = L"C:\\users\\x\\Temp\\onefile_1_2_3";
  const std::string narrow_folder = vornix_test::narrow(folder);
  static const struct {
    const char* parent_does;
    wchar_t kind;  // 0: closes its end without a word
    const char* out_after_folder;
  } kCases[] = {
      {"tells it the run's folder", L'R', "', from cache (absent), variable gone\r\n"},
      {"tells it the cache folder", L'C', "', from cache FOLDER, variable gone\r\n"},
      {"ends without a word", 0, ""},
      {"writes what is no message", L'X', ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.parent_does);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, &inherited, 0));
    SetHandleInformation(writing, HANDLE_FLAG_INHERIT, 0);
    ProcessRun probe;
    probe.program = program(L"launcher_probe");
    probe.arguments = {L"await-release"};
    probe.environment = {{L"VORNIX_ONEFILE_RELEASE", std::to_wstring(reinterpret_cast<uintptr_t>(reading))},
                         {L"VORNIX_ONEFILE_FROM_CACHE", std::nullopt}};
    probe.working_directory = canaries_.path();
    vornix_test::RunningProcess child(probe);
    CloseHandle(reading);
    EXPECT_EQ(WaitForSingleObject(child.process(), 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "it waits";
    if (c.kind != 0) {
      const std::wstring message = std::wstring(1, c.kind) + folder + L'\0';
      DWORD written = 0;
      WriteFile(writing, message.data(), static_cast<DWORD>(message.size() * sizeof(wchar_t)), &written, nullptr);
    }
    CloseHandle(writing);
    const ProcessResult r = child.finish();
    EXPECT_EQ(r.exit_code, 0u);
    std::string expected = "not released, folder '', from cache (absent), variable gone\r\n";
    if (c.kind == L'R' || c.kind == L'C') {
      expected = "released, folder '" + narrow_folder + c.out_after_folder;
      const size_t at = expected.find("FOLDER");
      if (at != std::string::npos) expected.replace(at, 6, narrow_folder);
    }
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(LauncherStart, TheCurrentDirectoryIsNeverSearchedForLibraries) {
  // The run's first step: an empty DLL directory takes the current directory out of the
  // search (NULL would put it back).
  const ProcessResult first_step = run(L"launcher_probe", {L"dll-search"});
  EXPECT_EQ(first_step.exit_code, 0u);
  EXPECT_EQ(first_step.out, "SetDllDirectoryW(\"\")\r\n");

  // The child loads the application with the search flags alone: System32
  // (LOAD_LIBRARY_SEARCH_SYSTEM32, 0x800), the added directories (USER_DIRS, 0x400) and the
  // library's own folder (DLL_LOAD_DIR, 0x100); never the current directory or PATH.
  const ProcessResult load = run(L"launcher_probe", {L"load", L"C:\\x\\run dir", L"C:\\x\\run dir\\app.dll"});
  EXPECT_EQ(load.exit_code, 2u);
  EXPECT_EQ(load.out,
            "AddDllDirectory(\"C:\\x\\run dir\")\r\n"
            "LoadLibraryExW(\"C:\\x\\run dir\\app.dll\", 0000000000000000, 0xd00)\r\n");
  EXPECT_EQ(load.err, "Error, load DLL. ([Error 126] Module not found.)\r\n");
}

// Program mode starts the packed program itself: its path is the application name and the
// command line's first argument, the rest are the user's, handles and current directory are
// the parent's. A parent without any standard handle (from a desktop) hands none down, so
// that a console program writes to the console the system makes for it. Recorded at the
// call: under Wine a console's screen cannot be read back.
TEST_F(LauncherStart, AProgramIsStartedWithTheUsersArgumentsAndTheParentsHandles) {
  const std::wstring sleeper = program(L"sleeper");
  const struct {
    const wchar_t* mode;
    const char* start;  // the start-up flags and which of the three handles are there
  } kCases[] = {
      {L"program", "start-up flags 0x100, handles 111"},
      {L"program-no-handles", "start-up flags 0x0, handles 000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(vornix_test::narrow(c.mode));
    const ProcessResult r = run(L"launcher_probe", {c.mode, L"one two", L"say \"hi\"", L"trailing\\"},
                                {{L"VORNIX_PROBE_PROGRAM", sleeper}});
    const std::string call = "CreateProcessW(\"" + vornix_test::narrow(sleeper) + "\", \"" + vornix_test::narrow(sleeper) +
                             " " + vornix_test::narrow(c.mode) + " \"one two\" \"say \\\"hi\\\"\" trailing\\\", inherit 1, " +
                             "directory inherited, " + c.start + ")\r\n";
    EXPECT_EQ(r.out.rfind(call, 0), 0u) << r.out;
    EXPECT_EQ(r.exit_code, 2u) << "the refused start ends the run";
  }
  // A first entry named as a program whose image is none is never handed to the system.
  const ProcessResult dll = run(L"launcher_probe", {L"program"},
                                {{L"VORNIX_PROBE_PROGRAM", vornix_test::executable_directory() + L"\\fixture_dep.dll"}});
  EXPECT_EQ(dll.out, "Error, attached program is not a 64-bit Windows program.\r\n");
  EXPECT_EQ(dll.exit_code, 2u);
}

}  // namespace
