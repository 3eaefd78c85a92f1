// The launcher as a user meets it: real one-file executables under Wine, started by a
// driver that chooses arguments, environment and standard handles, then looks at the
// 32-bit exit status, both streams and what is left in %TEMP%.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_report.h"
#include "name_pair_cases.h"
#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;
using vornix_test::ProcessRun;
using vornix_test::escaped_argument;
using vornix_test::expected_files;
using vornix_test::report_files;
using vornix_test::report_values;
using vornix_test::unix_path;
using vornix_test::widen;

std::wstring launcher(const char* name) { return vornix_test::placed_executable(name); }

// The current directory of every launcher these tests start: a clean-up that strays
// there shows as damaged canaries.
vornix_test::CanaryDirectory& canaries() {
  static vornix_test::CanaryDirectory directory;
  return directory;
}

ProcessRun launcher_run(const char* name, std::vector<std::wstring> arguments,
                        std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment = {}) {
  ProcessRun run;
  run.program = launcher(name);
  run.arguments = std::move(arguments);
  run.environment = std::move(environment);
  // A parent started from a shell never carries a parent id of its own.
  run.environment.insert(run.environment.begin(), {L"VORNIX_ONEFILE_PARENT", std::nullopt});
  run.working_directory = canaries().path();
  return run;
}

ProcessResult run_launcher(const char* name, std::vector<std::wstring> arguments,
                           std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment = {}) {
  ProcessResult result = vornix_test::run_process(launcher_run(name, std::move(arguments), std::move(environment)));
  EXPECT_EQ(canaries().damage(), "");
  return result;
}

std::vector<std::wstring> extraction_directories_of(DWORD parent_id) {
  return vornix_test::temp_entries_with_prefix(L"onefile_" + std::to_wstring(parent_id) + L"_");
}

// A %TEMP% of a test's own, for the tests that look at a folder a run leaves on purpose:
// in the shared %TEMP% any launcher of a test running beside them, waiting for its
// application, sweeps a dead run's folder away.
class PrivateTemp {
 public:
  PrivateTemp() : path_(vornix_test::make_temp_directory(L"vornix_private_temp_")) {}
  // Empty by then when the test removed what it looked at; left otherwise, for it may
  // hold a link that a walk from here would follow.
  ~PrivateTemp() { RemoveDirectoryW(path_.c_str()); }
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment() const {
    return {{L"TMP", path_}, {L"TEMP", path_}};
  }
  // The folder that a parent left here, or an empty string. Its name carries the parent's
  // id, so removing it removes only what that run made.
  std::wstring left_directory(DWORD parent_id) const {
    std::vector<std::wstring> left = vornix_test::entries_of(path_);
    std::wstring prefix = L"onefile_" + std::to_wstring(parent_id) + L"_";
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::wstring& name) { return name.rfind(prefix, 0) != 0; }),
               left.end());
    return left.size() == 1 ? path_ + L"\\" + left[0] : std::wstring();
  }

 private:
  std::wstring path_;
};

DWORD run_unix_command(const std::string& command) {
  return vornix_test::run_unix_command(command, canaries().path());
}

// The session-end window of a running parent, there from before its extraction; null if
// the parent ends first or makes none.
HWND session_window_of(const vornix_test::RunningProcess& parent) {
  for (int round = 0; round < 1200; ++round) {
    for (HWND window = FindWindowExW(nullptr, nullptr, L"VornixOnefileSessionEnd", nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, L"VornixOnefileSessionEnd", nullptr)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == parent.id()) return window;
    }
    if (WaitForSingleObject(parent.process(), 50) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

DWORD child_of(DWORD parent_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  DWORD child = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && child == 0; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent_id) child = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return child;
}

// The child of a running parent whose application runs "hold" (the parent's window is
// there from before its extraction, long before); 0 if it does not run within a minute.
DWORD application_child_of(const vornix_test::RunningProcess& parent, const vornix_test::Hold& hold) {
  return WaitForSingleObject(hold.ready, 60000) == WAIT_OBJECT_0 ? child_of(parent.id()) : 0;
}

// The two modes, each a launcher around the fixture application: a library that the
// launcher's child loads, and the same application as an ordinary program that the launcher
// starts as its child (program mode). What holds for one holds for the other.
struct Mode {
  const char* launcher;     // its name beside the test
  const char* application;  // the first entry's name
  bool program;
};
const Mode kModes[] = {{"launcher_e2e", "fixture_app.dll", false},
                       {"launcher_program", "fixture_program.exe", true}};

TEST(LauncherEndToEnd, ExtractsEveryEntryRunsTheApplicationAndCleansUp) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.launcher);
    ProcessResult r = run_launcher(mode.launcher, {L"report"});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // Chunk boundaries, empty files, nested folders and a duplicate name, byte for byte.
    EXPECT_EQ(report_files(r.out), expected_files(mode.launcher));
    EXPECT_TRUE(vornix_test::report_lists_run_marker(r.out)) << "the folder names its parent for a later sweep";
    EXPECT_TRUE(extraction_directories_of(r.process_id).empty()) << "extraction directory removed";
  }
}

// The child is started while the entries after the first are still being written, and
// goes on only once all of them are: the application finds every one at its full size,
// however long the writing takes against the child's start.
TEST(LauncherEndToEnd, TheApplicationStartsOnlyOnceEveryEntryIsWritten) {
  ProcessResult r = run_launcher("launcher_many_files", {L"report"});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(report_files(r.out), expected_files("launcher_many_files"));
  EXPECT_EQ(report_values(r.out)["env VORNIX_ONEFILE_RELEASE"], "(absent)") << "the application never sees it";
}

TEST(LauncherEndToEnd, ApplicationSeesTheProtocolAndItsLibrary) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.launcher);
    ProcessRun run;
    run.program = launcher(mode.launcher);
    // The user's name for the program differs from the module path.
    run.raw_command_line = L"my-app report";
    run.working_directory = canaries().path();
    run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt},
                       // Stale values of an earlier run are never reused by a new parent.
                       {L"VORNIX_ONEFILE_RANDOM", L"stalestale1"},
                       {L"VORNIX_ONEFILE_TIME_US", L"123456"}};
    ProcessResult r = vornix_test::run_process(run);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;

    auto v = report_values(r.out);
    std::string parent = std::to_string(r.process_id);
    std::string directory = vornix_test::narrow(vornix_test::executable_directory());
    std::string expected_dir = vornix_test::narrow(vornix_test::temp_directory()) + "\\onefile_" + parent + "_" +
                               v["env VORNIX_ONEFILE_TIME_US"] + "_" + v["env VORNIX_ONEFILE_RANDOM"];
    EXPECT_EQ(v["library"], expected_dir + "\\" + mode.application);
    // A library's child is the launcher again; a program is itself the child.
    EXPECT_EQ(v["argv[0]"], escaped_argument(mode.program ? v["library"] : vornix_test::narrow(launcher(mode.launcher))))
        << "the child's first argument is its own path";
    EXPECT_EQ(v["argv[1]"], "report");
    EXPECT_EQ(v["env VORNIX_ONEFILE_PARENT"], parent);
    EXPECT_EQ(v["env VORNIX_ONEFILE_DIRECTORY"], directory);
    EXPECT_EQ(v["env VORNIX_ORIGINAL_ARGV0"], "my-app");
    EXPECT_EQ(v["env VORNIX_ONEFILE_START"], "(absent)");
    std::string time_us = v["env VORNIX_ONEFILE_TIME_US"], random = v["env VORNIX_ONEFILE_RANDOM"];
    EXPECT_EQ(time_us.size(), 6u);
    EXPECT_EQ(random.size(), 11u);
    EXPECT_NE(random, "stalestale1");
    // Found only through the extraction directory as a DLL directory, or for a program, as its
    // own folder. (That the current directory is left out of the search cannot be seen here:
    // Wine 8 keeps searching it after SetDllDirectoryW with an empty string.)
    EXPECT_EQ(v["user_dir_dll"], "loaded");
    EXPECT_EQ(v["env VORNIX_ONEFILE_FROM_CACHE"], "(absent)");
  }
}

TEST(LauncherEndToEnd, ArgumentsReachTheApplicationExactly) {
  const std::vector<std::wstring> arguments = {
      L"report", L"plain", L"with blank", L"tab\there", L"line\nfeed", L"vertical\vtab",
      L"say \"hi\"", L"back\\slash", L"trailing\\", L"blank and trailing\\\\", L"\\\\\"",
      L"", L"\"", L"caf\u00e9 \u65e5\u672c"};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.launcher);
    ProcessResult r = run_launcher(mode.launcher, arguments);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    auto v = report_values(r.out);
    ASSERT_EQ(v["argc"], std::to_string(arguments.size() + 1));
    for (size_t i = 0; i < arguments.size(); ++i) {
      EXPECT_EQ(v["argv[" + std::to_string(i + 1) + "]"], escaped_argument(vornix_test::narrow(arguments[i]))) << "argument " << i + 1;
    }
  }
}

// What goes in on standard input comes out of the application, byte for byte, and its
// standard error reaches the parent's.
TEST(LauncherEndToEnd, StandardStreamsPassThrough) {
  std::string input = "line one\r\nline two\n";
  for (int byte = 0; byte < 256; ++byte) input += static_cast<char>(byte);
  input += std::string(100000, 'x');
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.launcher);
    ProcessRun run = launcher_run(mode.launcher, {L"echo"});
    run.input = input;
    ProcessResult r = vornix_test::run_process(run);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_TRUE(r.out == input) << "standard output differs from standard input (" << r.out.size() << " bytes)";
    EXPECT_EQ(r.err, "echo done\r\n");
    EXPECT_EQ(canaries().damage(), "");
  }
}

// Loading the shell library costs a process start as much as all the rest of it under
// Wine. The parent splits its command line itself and the default template names no known
// folder, so the library is not in the parent when it has started its child, with
// arguments that need quotes. The application reads the parent's own loader list while the
// parent waits for it; the launcher's image and kernel32 in that list show that it is the
// parent's and read whole.
TEST(LauncherEndToEnd, TheParentStartsItsChildWithoutTheShellLibrary) {
  ProcessResult r = run_launcher("launcher_e2e", {L"parent-modules", L"with blank", L"say \"hi\"", L"", L"tab\tend\\"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  std::vector<std::string> modules;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("parent_module=", 0) == 0) modules.push_back(line.substr(14));
  }
  std::string image = vornix_test::narrow(launcher("launcher_e2e"));
  image = image.substr(image.rfind('\\') + 1);
  std::transform(image.begin(), image.end(), image.begin(), [](char c) { return (char)tolower(c); });
  auto loaded = [&](const std::string& name) { return std::count(modules.begin(), modules.end(), name) == 1; };
  EXPECT_TRUE(loaded(image)) << r.out;
  EXPECT_TRUE(loaded("kernel32.dll")) << r.out;
  EXPECT_FALSE(loaded("shell32.dll")) << r.out;
}

TEST(LauncherEndToEnd, ExitCodesPassThroughAndTheDirectoryGoes) {
  for (const Mode& mode : kModes) {
    for (const vornix_test::Ending& c : vornix_test::kEndings) {
      SCOPED_TRACE(testing::Message() << mode.launcher << ", status " << c.status);
      ProcessResult r = run_launcher(mode.launcher, c.arguments);
      EXPECT_EQ(r.exit_code, c.status);
      EXPECT_TRUE(extraction_directories_of(r.process_id).empty());
    }
  }
}

TEST(LauncherEndToEnd, WithoutStandardHandlesTheStatusStillPasses) {
  for (const Mode& mode : kModes) {
    ProcessRun run;
    run.program = launcher(mode.launcher);
    run.arguments = {L"exit", L"5"};
    run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
    run.handles = vornix_test::StandardHandles::kNone;
    run.working_directory = canaries().path();
    EXPECT_EQ(vornix_test::run_process(run).exit_code, 5u) << mode.launcher;
  }
}

TEST(LauncherEndToEnd, ChildFailuresReachTheParentOnTheirStreams) {
  // A first entry without run_code: fixed message on standard output.
  ProcessResult missing_export = run_launcher("launcher_no_entry_point", {L"report"});
  EXPECT_EQ(missing_export.exit_code, 2u);
  EXPECT_EQ(missing_export.out, "Error, DLL entry point not found.\r\n");
  EXPECT_EQ(missing_export.err, "");
  EXPECT_TRUE(extraction_directories_of(missing_export.process_id).empty());

  // No record at all: the child has nothing to run and says so; it starts no child.
  ProcessResult empty = run_launcher("launcher_empty_container", {});
  EXPECT_EQ(empty.exit_code, 2u);
  EXPECT_EQ(empty.out, "Error, attached data holds no application library.\r\n");
  EXPECT_TRUE(extraction_directories_of(empty.process_id).empty());
}

// A first entry named as a program (.exe, in any case) that is none: a DLL, a 32-bit
// program. The launcher checks the image before it starts it, and starts nothing.
TEST(LauncherEndToEnd, AFirstEntryNamedAsAProgramThatIsNoneNeverRuns) {
  for (const char* name : {"launcher_program_dll", "launcher_program_x86"}) {
    SCOPED_TRACE(name);
    ProcessRun run = launcher_run(name, {L"report"});
    run.children_leave_job = true;  // a child would be seen below, not hidden in a job of ours
    ProcessResult r = vornix_test::run_process(run);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, attached program is not a 64-bit Windows program.\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(extraction_directories_of(r.process_id).empty());
    EXPECT_EQ(canaries().damage(), "");
  }
}

// Failures after the folder exists keep their messages and codes, and the folder goes:
// an entry that cannot be written, and a child that cannot be started.
TEST(LauncherEndToEnd, ParentFailureDuringExtractionLeavesNoFolder) {
  ProcessResult r = run_launcher("launcher_blocked_target", {L"report"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_TRUE(extraction_directories_of(r.process_id).empty()) << "the folder of a failed run goes";
  std::string folder = vornix_test::narrow(vornix_test::temp_directory()) + "\\onefile_" + std::to_string(r.process_id) + "_";
  EXPECT_EQ(r.err.rfind("Error, failed to open '" + folder, 0), 0u) << r.err;
  std::string tail = "\\blocker\\inner.txt' for writing.\r\n";
  EXPECT_TRUE(r.err.size() > tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(LauncherEndToEnd, AChildThatCannotStartLeavesNoFolder) {
  // A copy of the launcher whose file is gone once the parent runs: the parent extracts
  // from its mapped image, then cannot start the child from that file. Removed by the
  // system's rm: Wine refuses to delete the image of a process it created.
  std::wstring scratch = vornix_test::make_temp_directory(L"vornix_vanishing_launcher_");
  std::wstring copy = scratch + L"\\vanishing.exe";
  ASSERT_TRUE(CopyFileW(launcher("launcher_e2e").c_str(), copy.c_str(), FALSE));
  ProcessRun run = launcher_run("launcher_e2e", {L"report"});
  run.program = copy;
  run.before_resume = [&](const PROCESS_INFORMATION&) {
    EXPECT_EQ(run_unix_command("rm -f -- '" + unix_path(copy) + "'"), 0u);
  };
  ProcessResult r = vornix_test::run_process(run);
  EXPECT_EQ(canaries().damage(), "");
  EXPECT_EQ(r.exit_code, 2u);
  // A payload after the image is read from that file, so such a parent fails before it
  // makes its folder; one in the image is unpacked, and the child's start fails.
  const char* placement = std::getenv("VORNIX_TEST_PAYLOAD_PLACEMENT");
  const bool appended = placement != nullptr && std::string(placement) == "appended";
  const char* expected = appended ? "Error, couldn't read attached data. ([Error 2] " : "Error, couldn't launch child ([Error 2] ";
  EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(extraction_directories_of(r.process_id).empty()) << "the folder of a failed run goes";
  vornix_test::remove_tree(scratch);  // made above by this run
}

// The application starts its own launcher again ("nested", with a change to the nested
// process's environment), reports that process's exit code and ends with it.
TEST(LauncherEndToEnd, NestedStartsFromInsideTheApplicationRunAsChildren) {
  static const struct {
    const char* label;
    std::vector<std::wstring> arguments;
    DWORD status;
    const char* nested_exit;  // the line of the application's report
    const char* error_start;  // the start of standard error, or null when not checked
    bool ran_the_application;
  } kCases[] = {
      // A child: it found the same library in the same directory and extracted nothing.
      {"as child", {L"nested"}, 0, "nested_exit=0", nullptr, true},
      // The nested child computes another directory than its parent filled.
      {"a directory never filled", {L"nested", L"VORNIX_ONEFILE_RANDOM=elsewhere12"}, 2, "nested_exit=2",
       "Error, load DLL. ([Error ", false},
      // "+<pid>" names the live parent, so the nested process is a child; its directory
      // template then accepts digits only and the process aborts.
      {"a signed parent id", {L"nested", L"VORNIX_ONEFILE_PARENT=+"}, 0xC0000409, "nested_exit=3221226505", nullptr,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    ProcessResult r = run_launcher("launcher_e2e", c.arguments);
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(c.nested_exit) + "\r\n"), std::string::npos) << r.out;
    if (c.error_start) {
      EXPECT_EQ(r.err.rfind(c.error_start, 0), 0u) << r.err;
    }
    if (c.ran_the_application) {
      auto v = report_values(r.out);
      EXPECT_EQ(v["env VORNIX_ONEFILE_PARENT"], std::to_string(r.process_id));
      EXPECT_NE(v["library"].find("onefile_" + std::to_string(r.process_id) + "_"), std::string::npos);
    }
    EXPECT_TRUE(extraction_directories_of(r.process_id).empty());
  }
}

TEST(LauncherEndToEnd, ALauncherAtADriveRootPublishesTheBareDrive) {
  // Named for the placement too, so that the runs of both placements never share the copy.
  const std::wstring original = launcher("launcher_e2e");
  std::wstring root_copy = L"C:\\vornix_root_" + original.substr(original.rfind(L'\\') + 1);
  ASSERT_TRUE(CopyFileW(original.c_str(), root_copy.c_str(), FALSE));
  ProcessRun run;
  run.program = root_copy;
  run.arguments = {L"report"};
  run.working_directory = canaries().path();
  run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
  ProcessResult r = vornix_test::run_process(run);
  DeleteFileW(root_copy.c_str());
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(report_values(r.out)["env VORNIX_ONEFILE_DIRECTORY"], "C:");
}

TEST(LauncherEndToEnd, RoleTestRefusalsMakeAParent) {
  // Pids that name no launcher of this file: the process takes the parent role, extracts
  // and runs normally, publishing its own id. The launcher runs as a copy that only this
  // test starts: the id of its ended run may be given to another process at once (Wine
  // reuses ids), and while other tests run, that may be a parent of the launcher itself.
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_role_refusals_");
  const std::wstring copy = scratch + L"\\refusals_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(CopyFileW(launcher("launcher_e2e").c_str(), copy.c_str(), TRUE));
  ProcessRun ended;
  ended.program = copy;
  ended.arguments = {L"exit", L"0"};
  ended.working_directory = canaries().path();
  DWORD ended_id = vornix_test::run_process(ended).process_id;
  const std::vector<std::optional<std::wstring>> values = {
      std::nullopt, L"", L"abc", L"12x", L"99999999999", std::to_wstring(GetCurrentProcessId()),
      std::to_wstring(ended_id)};
  for (const auto& value : values) {
    SCOPED_TRACE(value ? vornix_test::narrow(*value) : "(absent)");
    ProcessRun run;
    run.program = copy;
    run.arguments = {L"report"};
    run.environment = {{L"VORNIX_ONEFILE_PARENT", value}};
    run.working_directory = canaries().path();
    ProcessResult r = vornix_test::run_process(run);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(report_values(r.out)["env VORNIX_ONEFILE_PARENT"], std::to_string(r.process_id));
    EXPECT_FALSE(report_files(r.out).empty());
  }
  vornix_test::remove_tree(scratch);  // made above: the copy alone
}

// The trees that once made the shell's delete empty the current directory instead: eleven
// nested folders (longest name 228 units), short names under a %TEMP% of about 225
// units, a path of about 1,000 units; and a read-only file that the application made.
TEST(LauncherCleanup, RemovesLongTreesAndNothingOutside) {
  std::wstring long_temp = vornix_test::make_temp_directory(L"vornix_long_temp_");
  long_temp += L"\\" + std::wstring(225 - long_temp.size(), L't');
  ASSERT_TRUE(CreateDirectoryW(long_temp.c_str(), nullptr));
  static const struct {
    const char* launcher;
    std::vector<std::wstring> arguments;
    bool long_temp;
  } kCases[] = {
      {"launcher_deep_tree", {L"exit", L"0"}, false},
      {"launcher_e2e", {L"exit", L"0"}, true},
      {"launcher_long_path", {L"exit", L"0"}, false},
      {"launcher_e2e", {L"readonly"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.launcher << (c.long_temp ? " in the long %TEMP%" : ""));
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;
    if (c.long_temp) environment = {{L"TMP", long_temp}, {L"TEMP", long_temp}};
    ProcessResult r = run_launcher(c.launcher, c.arguments, environment);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_TRUE(extraction_directories_of(r.process_id).empty());
    if (c.long_temp) {
      EXPECT_TRUE(RemoveDirectoryW(long_temp.c_str())) << "the long %TEMP% is empty again";
    }
  }
  vornix_test::remove_tree(long_temp.substr(0, long_temp.rfind(L'\\')));
}

TEST(LauncherCleanup, LinksInTheFolderNeverReachWhatTheyName) {
  PrivateTemp temp;
  ProcessResult r = run_launcher("launcher_e2e", {L"links", canaries().path()}, temp.environment());
  ASSERT_EQ(r.exit_code, 0u) << "the application could make no links";
  std::wstring left = temp.left_directory(r.process_id);
  if (left.empty()) return;  // both links removed as links
  // Wine lists a Unix link to a file as that file and deletes the target when the link
  // is deleted, whatever the flags; the clean-up therefore leaves such an entry, and the
  // folder with it, and the run's marker, kept for a later sweep while anything is left.
  // Nothing else may remain.
  for (const auto& name : vornix_test::entries_of(left)) {
    EXPECT_TRUE(name == L"dir_link" || name == L"file_link" || name == L"vornix-onefile.run")
        << vornix_test::narrow(name);
    // Removed by the system's rm, which never follows a link.
    EXPECT_EQ(run_unix_command("rm -f -- '" + unix_path(left + L"\\" + name) + "'"), 0u);
  }
  EXPECT_TRUE(RemoveDirectoryW(left.c_str()));
  EXPECT_EQ(canaries().damage(), "");
}

TEST(LauncherCleanup, AFileHeldOpenLeavesTheFolderAndTheRunsCode) {
  PrivateTemp temp;
  ProcessResult r = run_launcher("launcher_e2e", {L"keep-open"}, temp.environment());
  EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
  // The clean-up made its attempts and left the folder; the rest of it is gone.
  std::wstring left = temp.left_directory(r.process_id);
  ASSERT_FALSE(left.empty());
  EXPECT_TRUE(vornix_test::path_exists(left + L"\\held.txt"));
  EXPECT_FALSE(vornix_test::path_exists(left + L"\\hello.txt"));
  // The marker naming this parent stays with it, so that a later run's sweep removes the rest.
  EXPECT_TRUE(vornix_test::path_exists(left + L"\\vornix-onefile.run"));
  std::string out = r.out;
  DWORD holder = std::stoul(out.substr(out.find("holder=") + 7));
  HANDLE holding = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, holder);
  if (holding != nullptr) {
    TerminateProcess(holding, 0);
    WaitForSingleObject(holding, 10000);
    CloseHandle(holding);
  }
  vornix_test::remove_tree(left);
}

TEST(LauncherEndToEnd, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  static const struct {
    const char* launcher;
    const wchar_t* escaped;  // where the name would have put the entry, below %TEMP%
  } kCases[] = {
      {"launcher_unsafe_first", L"fixture_app.dll"},
      {"launcher_unsafe_later", L"escaped.txt"},  // after two entries were written
      {"launcher_unsafe_deeper", L"escaped.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.launcher);
    ProcessResult r = run_launcher(c.launcher, {L"report"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, attached data holds an unsafe file name.\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(vornix_test::path_exists(vornix_test::temp_directory() + L"\\" + c.escaped));
    EXPECT_TRUE(extraction_directories_of(r.process_id).empty()) << "a failed extraction leaves nothing";
  }
}

// A small tmpfs as %TEMP% is a full disk; Wine's first write there comes back short
// without an error, and only the next one fails with the system's reason.
TEST(LauncherEndToEnd, AFullDiskEndsWithTheSystemsReason) {
  std::wstring disk = vornix_test::make_temp_directory(L"vornix_small_disk_");
  std::string mount_point = vornix_test::unix_path(disk);
  if (run_unix_command("mount -t tmpfs -o size=1m vornix_small_disk '" + mount_point + "'") != 0) {
    vornix_test::remove_tree(disk);
    GTEST_SKIP() << "mounting a small tmpfs needs root and mount; the full-disk test is skipped";
  }
  ProcessResult r = run_launcher("launcher_large", {L"report"}, {{L"TMP", disk}, {L"TEMP", disk}});
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((disk + L"\\onefile_*").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "the folder of a failed run goes";
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  EXPECT_EQ(run_unix_command("umount '" + mount_point + "'"), 0u);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err.rfind("Error, couldn't unpack file to target path. ([Error 112] ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  RemoveDirectoryW(disk.c_str());
}

// A launcher altered on disk, run as a parent from a scratch folder of its own, which goes
// afterwards.
ProcessResult run_altered_launcher(const std::string& bytes) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_altered_launcher_");
  vornix_test::write_file(scratch + L"\\altered.exe", bytes);
  ProcessRun run;
  run.program = scratch + L"\\altered.exe";
  run.arguments = {L"report"};
  run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
  run.working_directory = canaries().path();
  ProcessResult r = vornix_test::run_process(run);
  EXPECT_EQ(canaries().damage(), "");
  vornix_test::remove_tree(scratch);  // made above by this run
  return r;
}

// A payload after the image read in several 1 MiB pieces (3 MiB of incompressible data),
// from a copy cut 4 KiB short, as a download that stopped early: the program still starts
// (a cut image would not load), and the parent stops at the cut as at a damaged payload,
// leaving what it wrote. Runs with either placement's test, always on the appended launcher.
TEST(LauncherEndToEnd, APayloadAfterTheImageCutShortEndsAsADamagedOne) {
  const std::string bytes = vornix_test::read_file(vornix_test::executable_directory() + L"\\launcher_large_appended.exe");
  ProcessResult r = run_altered_launcher(bytes.substr(0, bytes.size() - 4096));
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, couldn't decode attached data.\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(extraction_directories_of(r.process_id).empty()) << "the folder of a failed run goes";
}

// A launcher whose payload locator has a version above its own (format/payload_locator.h: the
// 32 bits after "VornixOnefileLoc" and the header's address) reads nothing of its payload
// and ends with one fixed message and status 2; it makes no folder. Its fields may lie
// elsewhere in a later layout, so the placement it would read does not matter.
TEST(LauncherEndToEnd, ALocatorOfALaterVersionEndsWithOneMessage) {
  const std::string bytes = vornix_test::read_file(launcher("launcher_e2e"));
  const std::size_t locator = bytes.find("VornixOnefileLoc");
  ASSERT_NE(locator, std::string::npos);
  for (const std::string& version : {std::string("\x02\0\0\0", 4), std::string("\xFF\xFF\xFF\xFF")}) {
    SCOPED_TRACE(static_cast<unsigned char>(version[0]));
    std::string changed = bytes;
    changed.replace(locator + 20, 4, version);
    ProcessResult r = run_altered_launcher(changed);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, attached data has a format version this launcher does not read.\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(extraction_directories_of(r.process_id).empty());
  }
}

// A parent that failed at one entry that could not be opened, ending with path_end: that
// one line on standard error, status 2, and no folder left.
void expect_only_an_open_failure(const ProcessResult& r, const std::string& path_end) {
  EXPECT_EQ(r.exit_code, 2u);
  std::string folder =
      vornix_test::narrow(vornix_test::temp_directory()) + "\\onefile_" + std::to_string(r.process_id) + "_";
  EXPECT_EQ(r.err.rfind("Error, failed to open '" + folder, 0), 0u) << r.err;
  std::string tail = path_end + "' for writing.\r\n";
  EXPECT_TRUE(r.err.size() > tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(extraction_directories_of(r.process_id).empty()) << "the folder of a failed run goes";
}

// The decoder runs ahead of the writer, yet a failure is reported for the first failing
// entry in payload order: here the writer's, an entry whose folder is a file, although the
// decoder meets its own (an unsafe name, a name longer than any payload holds, a payload
// cut short within the next entry) while the writer is still behind. One message, the
// writer's; exit code 2 (not the abort of an overlong name); the folder goes.
TEST(LauncherEndToEnd, TheFirstFailureInPayloadOrderIsTheOneReported) {
  static const struct {
    const char* launcher;
    size_t cut_bytes;  // cut from the end of the appended launcher, inside large.bin
  } kCases[] = {
      {"launcher_blocked_then_unsafe", 0},
      {"launcher_blocked_then_overlong", 0},
      // large.bin (3 MiB, stored as it is) keeps its first 256 KiB.
      {"launcher_blocked_then_large", 3 * 1024 * 1024 - 256 * 1024},
  };
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_failure_order_");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.launcher);
    ProcessRun run = launcher_run(c.launcher, {L"report"});
    if (c.cut_bytes != 0) {
      // Always the payload after the image: only there can a download stop early.
      const std::string bytes =
          vornix_test::read_file(vornix_test::executable_directory() + L"\\" + widen(c.launcher) + L"_appended.exe");
      run.program = scratch + L"\\cut.exe";
      vornix_test::write_file(run.program, bytes.substr(0, bytes.size() - c.cut_bytes));
    }
    ProcessResult r = vornix_test::run_process(run);
    EXPECT_EQ(canaries().damage(), "");
    expect_only_an_open_failure(r, "\\blocker\\inner.txt");
    EXPECT_FALSE(vornix_test::path_exists(vornix_test::temp_directory() + L"\\escaped.txt"));
  }
  vornix_test::remove_tree(scratch);  // made above by this run
}

// The parent's writers share the entries, so a failure can come first in time at a later
// entry: here five entries cannot be created ('?' is in no Windows file name), the first of
// them only after 30 new folders. The one message is always the first in payload order.
TEST(LauncherEndToEnd, OfFailuresOnTwoWritersTheFirstInPayloadOrderIsTheOneReported) {
  for (int round = 0; round < 3; ++round) {
    for (const char* launcher : {"launcher_late_first_failure", "launcher_late_first_failure_shifted"}) {
      SCOPED_TRACE(launcher);
      expect_only_an_open_failure(run_launcher(launcher, {L"report"}), "\\d\\d\\first?.txt");
    }
  }
}

// The messages a GUI parent gets at log-off, sent to its window as the system would.
TEST(LauncherEndToEnd, TheSessionsEndEndsTheChildAndCleansUp) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.launcher);
    vornix_test::Hold hold;
    vornix_test::RunningProcess parent(launcher_run(mode.launcher, {L"hold", hold.name}));
    HWND window = session_window_of(parent);
    ASSERT_NE(window, nullptr) << "no session window: the prefix needs Wine's null graphics driver";
    DWORD child = application_child_of(parent, hold);
    ASSERT_NE(child, 0u);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 60000, &answer));
    EXPECT_EQ(answer, (DWORD_PTR)TRUE) << "the session may end";
    // Opened while it runs: a child that could not be found fails here instead of leaving
    // the check below out.
    HANDLE child_process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_of(parent.id()));
    ASSERT_NE(child_process, nullptr) << "the parent's child was not found";
    // Returns once the child has had its grace time, is ended, and the folder is gone.
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 60000, &answer));
    EXPECT_TRUE(extraction_directories_of(parent.id()).empty());
    const DWORD child_state = WaitForSingleObject(child_process, 0);
    EXPECT_EQ(child_state, WAIT_OBJECT_0) << "the child has ended";
    if (child_state != WAIT_OBJECT_0) TerminateProcess(child_process, 0);
    CloseHandle(child_process);
    ProcessResult r = parent.finish();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u) << "a child ended by the clean-up gives 0";
    EXPECT_EQ(canaries().damage(), "");
  }
}

// A tool that stops a program ends the process it started; the application must go too.
TEST(LauncherEndToEnd, AKilledParentTakesItsApplicationAlong) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.launcher);
    vornix_test::Hold hold;
    PrivateTemp temp;
    ProcessRun run = launcher_run(mode.launcher, {L"hold", hold.name}, temp.environment());
    run.children_leave_job = true;  // the launcher's own job must hold the child
    vornix_test::RunningProcess parent(run);
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, application_child_of(parent, hold));
    ASSERT_NE(child, nullptr);
    TerminateProcess(parent.process(), 9);
    parent.finish();
    DWORD ended = WaitForSingleObject(child, 60000);
    EXPECT_EQ(ended, WAIT_OBJECT_0) << "the application outlived its parent";
    if (ended != WAIT_OBJECT_0) TerminateProcess(child, 0);
    CloseHandle(child);
    // A killed parent cannot clean up: its folder stays until the next launcher's parent,
    // waiting for its own application (which sleeps past the sweep's delay), removes it.
    EXPECT_FALSE(temp.left_directory(parent.id()).empty());
    ProcessResult next = run_launcher(mode.launcher, {L"sleep", L"2500"}, temp.environment());
    EXPECT_EQ(next.exit_code, 0u) << next.err;
    EXPECT_EQ(temp.left_directory(parent.id()), L"") << "the dead run's folder is swept";
    EXPECT_EQ(canaries().damage(), "");
  }
}

// Processes whose executable file is named name, by id.
std::vector<DWORD> processes_named(const std::wstring& name) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t path[4096];
    DWORD size = 4096;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
      const wchar_t* file = wcsrchr(path, L'\\');
      if (_wcsicmp(file ? file + 1 : path, name.c_str()) == 0) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

// A parent killed at any moment of its start leaves no launcher process behind: its child
// is in the parent's job from its first instant, and the job ends with the parent. The
// kills are spread over the parent's start, which creates the child after about 100 to
// 300 ms here. The launcher runs as a copy of its own name, so that only this test's
// processes are counted (in program mode, also the program's, which only this test runs
// while it runs); what a killed parent leaves in its %TEMP% stays in this test's scratch
// folder.
TEST(LauncherEndToEnd, AParentKilledAtAnyMomentLeavesNoLauncherProcess) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.launcher);
    const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_kill_sweep_");
    const std::wstring temp = scratch + L"\\temp";
    CreateDirectoryW(temp.c_str(), nullptr);
    const std::wstring name = L"sweep_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ASSERT_TRUE(CopyFileW(launcher(mode.launcher).c_str(), (scratch + L"\\" + name).c_str(), TRUE));
    const auto remaining_processes = [&] {
      std::vector<DWORD> found = processes_named(name);
      if (mode.program) {
        const std::vector<DWORD> programs = processes_named(widen(mode.application));
        found.insert(found.end(), programs.begin(), programs.end());
      }
      return found;
    };
    std::vector<std::string> left;
    for (DWORD delay = 0; delay <= 400; delay += 10) {
      ProcessRun run = launcher_run(mode.launcher, {L"sleep", L"600000"}, {{L"TEMP", temp}, {L"TMP", temp}});
      run.program = scratch + L"\\" + name;
      run.children_leave_job = true;  // the launcher's own job must hold the child
      run.while_running = [delay](const PROCESS_INFORMATION& parent) {
        Sleep(delay);
        TerminateProcess(parent.hProcess, 9);
      };
      vornix_test::run_process(run);
      std::vector<DWORD> remaining = remaining_processes();
      for (int round = 0; round < 250 && !remaining.empty(); ++round) {  // up to 5 s
        Sleep(20);
        remaining = remaining_processes();
      }
      if (remaining.empty()) continue;
      // Ended here, all started by this test's launcher. Under Wine a process whose parent is
      // killed while Wine spawns it can hang in Wine's own start, before any code of its
      // program runs and out of reach of every Windows call (seen blocked on a pipe read,
      // its parent gone): it is ended through Unix and does not count. A process that runs
      // ends here, and counts.
      size_t running = 0;
      for (DWORD id : remaining) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process == nullptr) continue;
        TerminateProcess(process, 0);
        if (WaitForSingleObject(process, 5000) == WAIT_OBJECT_0) ++running;
        CloseHandle(process);
      }
      if (!remaining_processes().empty()) {
        // The pattern's bracket keeps the shell that runs pkill from matching it.
        std::string folder = vornix_test::narrow(scratch.substr(scratch.rfind(L'\\') + 1));
        run_unix_command("pkill -9 -f '[" + folder.substr(0, 1) + "]" + folder.substr(1) + "'");
      }
      if (running != 0) {
        left.push_back("killed after " + std::to_string(delay) + " ms: " + std::to_string(running) + " left");
      }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(canaries().damage(), "");
    vornix_test::remove_tree(scratch);  // made above: the copy, and what the killed parents left
  }
}

// A signed launcher around a signed application library or program (make_signed_launcher.py)
// runs as its unsigned twin does: the signature changes nothing the launcher reads, and the
// application's own signature is unpacked with it byte for byte. Run from a scratch directory
// with a canary file.
TEST(LauncherEndToEnd, ASignedLauncherRunsAsItsUnsignedTwin) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_signed_scratch_");
  vornix_test::write_file(scratch + L"\\canary.txt", "canary");
  std::vector<vornix_test::Ending> cases = {{{L"report", L"signed run"}, 0}};
  cases.insert(cases.end(), vornix_test::kEndings.begin(), vornix_test::kEndings.end());
  for (const std::string& base : {std::string("launcher_signed"), std::string("launcher_program_signed")}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(base + ", " + vornix_test::narrow(c.arguments[0]));
      std::vector<ProcessResult> results;
      for (const std::string& name : {base, base + "_twin"}) {
        ProcessRun run;
        run.program = launcher(name.c_str());
        run.arguments = c.arguments;
        run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
        run.working_directory = scratch;
        results.push_back(vornix_test::run_process(run));
        EXPECT_EQ(results.back().exit_code, c.status) << name << ": " << results.back().err;
        EXPECT_TRUE(extraction_directories_of(results.back().process_id).empty()) << name;
      }
      EXPECT_EQ(report_files(results[0].out), report_files(results[1].out));
      EXPECT_EQ(report_values(results[0].out)["argv[2]"], report_values(results[1].out)["argv[2]"]);
      EXPECT_EQ(results[0].err, results[1].err);
      if (c.arguments[0] == L"report") {
        EXPECT_EQ(report_files(results[0].out), expected_files(base.c_str()));
      }
    }
  }
  EXPECT_EQ(vornix_test::read_file(scratch + L"\\canary.txt"), "canary");
  vornix_test::remove_tree(scratch);  // made above by this run
}

// The shared table of name pairs, each pair in a folder of its own, read back from the
// launcher's own files: a pair that the file system takes as one name is one file, spelled
// as the first record and holding the second's bytes (the launcher creates each file anew
// over whatever the system finds under its name); any other pair is two files. Wine's file
// system is the reader here: where its comparison parts from Windows' (the table's fourth
// column), its own verdict is what a run under Wine can show.
TEST(LauncherEndToEnd, NamesThatTheSystemTakesAsOneShareOneFile) {
  const std::vector<vornix_test::NamePairCase> cases =
      vornix_test::parse_name_pair_cases(vornix_test::read_file(vornix_test::windows_path(NAME_PAIR_CASES)));
  ASSERT_FALSE(cases.empty());
  std::map<std::string, std::string> listed;  // "name size hash" of each record, by name
  for (const std::string& line : expected_files("launcher_name_pairs")) listed[line.substr(0, line.find(' '))] = line;
  std::vector<std::string> expected = {listed.at("fixture_app.dll")};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string folder = "pair_" + std::to_string(i + 1) + "\\";
    const std::string& first = listed.at(folder + cases[i].first);
    const std::string& second = listed.at(folder + cases[i].second);
    if (cases[i].same_under_wine) {
      expected.push_back(folder + cases[i].first + second.substr(second.find(' ')));
    } else {
      expected.push_back(first);
      expected.push_back(second);
    }
  }
  std::sort(expected.begin(), expected.end());
  ProcessResult r = run_launcher("launcher_name_pairs", {L"report"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_EQ(report_files(r.out), expected);
}

}  // namespace
