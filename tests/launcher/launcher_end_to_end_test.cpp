// The launcher as a user meets it: real one-file executables under Wine, started by a
// driver that chooses arguments, environment and standard handles, then looks at the
// 32-bit exit status, both streams and what is left in %TEMP%.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;
using vornix_test::ProcessRun;
using vornix_test::widen;

std::wstring launcher(const char* name) {
  return vornix_test::executable_directory() + L"\\" + widen(name) + L".exe";
}

ProcessResult run_launcher(const char* name, std::vector<std::wstring> arguments,
                           std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment = {}) {
  ProcessRun run;
  run.program = launcher(name);
  run.arguments = std::move(arguments);
  run.environment = std::move(environment);
  // A parent started from a shell never carries a parent id of its own.
  run.environment.insert(run.environment.begin(), {L"VORNIX_ONEFILE_PARENT", std::nullopt});
  return vornix_test::run_process(run);
}

// "key=value" lines of the fixture application's report.
std::map<std::string, std::string> report_values(const std::string& out) {
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos && line.rfind("file ", 0) != 0) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

std::vector<std::string> report_files(const std::string& out) {
  std::vector<std::string> files;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("file ", 0) == 0) files.push_back(line.substr(5));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The report writes control characters and backslashes of arguments as escapes, so that
// every argument stays on its line.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::wstring> extraction_directories_of(DWORD parent_id) {
  return vornix_test::temp_entries_with_prefix(L"onefile_" + std::to_wstring(parent_id) + L"_");
}

unsigned long long fnv1a64(const std::string& bytes) {
  unsigned long long hash = 0xCBF29CE484222325ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001B3ULL;
  return hash;
}

// What the extraction directory must hold: every entry of the payload's list, a later
// record with the same name replacing an earlier one.
std::vector<std::string> expected_files(const char* name) {
  std::map<std::string, std::string> files;
  std::istringstream lines(vornix_test::read_file(vornix_test::executable_directory() + L"\\" + widen(name) + L".list"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    size_t eq = line.find('=');
    std::string entry = line.substr(0, eq), source = "Z:" + line.substr(eq + 1);
    std::replace(entry.begin(), entry.end(), '/', '\\');
    std::replace(source.begin(), source.end(), '/', '\\');
    std::string bytes = vornix_test::read_file(widen(source));
    char digest[17];
    snprintf(digest, sizeof digest, "%016llx", fnv1a64(bytes));
    files[entry] = entry + " " + std::to_string(bytes.size()) + " " + digest;
  }
  std::vector<std::string> result;
  for (const auto& [entry, text] : files) result.push_back(text);
  std::sort(result.begin(), result.end());
  return result;
}

TEST(LauncherEndToEnd, ExtractsEveryEntryRunsTheApplicationAndCleansUp) {
  ProcessResult r = run_launcher("launcher_e2e", {L"report"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Chunk boundaries, empty files, nested folders and a duplicate name, byte for byte.
  EXPECT_EQ(report_files(r.out), expected_files("launcher_e2e"));
  EXPECT_TRUE(extraction_directories_of(r.process_id).empty()) << "extraction directory removed";
}

TEST(LauncherEndToEnd, ApplicationSeesTheProtocolAndItsLibrary) {
  ProcessRun run;
  run.program = launcher("launcher_e2e");
  // The user's name for the program differs from the module path.
  run.raw_command_line = L"my-app report";
  run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt},
                     // Stale values of an earlier run are never reused by a new parent.
                     {L"VORNIX_ONEFILE_RANDOM", L"stalestale1"},
                     {L"VORNIX_ONEFILE_TIME_US", L"123456"}};
  ProcessResult r = vornix_test::run_process(run);
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;

  auto v = report_values(r.out);
  std::string parent = std::to_string(r.process_id);
  std::string directory = vornix_test::narrow(vornix_test::executable_directory());
  EXPECT_EQ(v["argv[0]"], escaped(directory + "\\launcher_e2e.exe")) << "the child's first argument is the module path";
  EXPECT_EQ(v["argv[1]"], "report");
  EXPECT_EQ(v["env VORNIX_ONEFILE_PARENT"], parent);
  EXPECT_EQ(v["env VORNIX_ONEFILE_DIRECTORY"], directory);
  EXPECT_EQ(v["env VORNIX_ORIGINAL_ARGV0"], "my-app");
  EXPECT_EQ(v["env VORNIX_ONEFILE_START"], "(absent)");
  std::string time_us = v["env VORNIX_ONEFILE_TIME_US"], random = v["env VORNIX_ONEFILE_RANDOM"];
  EXPECT_EQ(time_us.size(), 6u);
  EXPECT_EQ(random.size(), 11u);
  EXPECT_NE(random, "stalestale1");
  std::string expected_dir = vornix_test::narrow(vornix_test::temp_directory()) + "\\onefile_" + parent + "_" +
                             time_us + "_" + random;
  EXPECT_EQ(v["library"], expected_dir + "\\fixture_app.dll");
  // Found only through the extraction directory as a DLL directory. (That the current
  // directory is left out of the search cannot be seen here: Wine 8 keeps searching it
  // after SetDllDirectoryW with an empty string.)
  EXPECT_EQ(v["user_dir_dll"], "loaded");
}

TEST(LauncherEndToEnd, ArgumentsReachTheApplicationExactly) {
  const std::vector<std::wstring> arguments = {
      L"report", L"plain", L"with blank", L"tab\there", L"line\nfeed", L"vertical\vtab",
      L"say \"hi\"", L"back\\slash", L"trailing\\", L"blank and trailing\\\\", L"\\\\\"",
      L"", L"\"", L"caf\u00e9 \u65e5\u672c"};
  ProcessResult r = run_launcher("launcher_e2e", arguments);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  auto v = report_values(r.out);
  ASSERT_EQ(v["argc"], std::to_string(arguments.size() + 1));
  for (size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(v["argv[" + std::to_string(i + 1) + "]"], escaped(vornix_test::narrow(arguments[i]))) << "argument " << i + 1;
  }
}

TEST(LauncherEndToEnd, ExitCodesPassThroughAndTheDirectoryGoes) {
  static const struct {
    std::vector<std::wstring> arguments;
    DWORD status;
  } kCases[] = {
      {{L"exit", L"0"}, 0},
      {{L"exit", L"3"}, 3},
      {{L"exit", L"5"}, 5},
      {{L"exit", L"-1"}, 0xFFFFFFFF},
      {{L"abort"}, 0xC0000409},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status);
    ProcessResult r = run_launcher("launcher_e2e", c.arguments);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_TRUE(extraction_directories_of(r.process_id).empty());
  }
}

TEST(LauncherEndToEnd, WithoutStandardHandlesTheStatusStillPasses) {
  ProcessRun run;
  run.program = launcher("launcher_e2e");
  run.arguments = {L"exit", L"5"};
  run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
  run.handles = vornix_test::StandardHandles::kNone;
  EXPECT_EQ(vornix_test::run_process(run).exit_code, 5u);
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

TEST(LauncherEndToEnd, ParentFailureDuringExtractionLeavesWhatItWrote) {
  ProcessResult r = run_launcher("launcher_blocked_target", {L"report"});
  EXPECT_EQ(r.exit_code, 2u);
  auto left = extraction_directories_of(r.process_id);
  ASSERT_EQ(left.size(), 1u);
  std::wstring directory = vornix_test::temp_directory() + L"\\" + left[0];
  EXPECT_EQ(r.err, "Error, failed to open '" + vornix_test::narrow(directory) + "\\blocker\\inner.txt' for writing.\r\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(vornix_test::path_exists(directory + L"\\hello.txt"));
  vornix_test::remove_tree(directory);
}

TEST(LauncherEndToEnd, NestedStartFromInsideTheApplicationRunsAsChild) {
  ProcessResult r = run_launcher("launcher_e2e", {L"nested"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("nested_exit=0"), std::string::npos);
  // The nested process found the same library in the same directory and extracted nothing.
  auto v = report_values(r.out);
  EXPECT_EQ(v["env VORNIX_ONEFILE_PARENT"], std::to_string(r.process_id));
  EXPECT_NE(v["library"].find("onefile_" + std::to_string(r.process_id) + "_"), std::string::npos);
  EXPECT_TRUE(extraction_directories_of(r.process_id).empty());
}

TEST(LauncherEndToEnd, ChildOfADirectoryNeverFilledFailsToLoad) {
  // The nested child computes another directory than its parent filled.
  ProcessResult r = run_launcher("launcher_e2e", {L"nested", L"VORNIX_ONEFILE_RANDOM=elsewhere12"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_NE(r.out.find("nested_exit=2"), std::string::npos);
  EXPECT_EQ(r.err.rfind("Error, load DLL. ([Error ", 0), 0u) << r.err;
}

TEST(LauncherEndToEnd, ASignedParentIdPassesTheRoleTestButNotTheDirectory) {
  // "+<pid>" names the live parent, so the nested process is a child; its directory
  // template then accepts digits only and the process aborts.
  ProcessResult r = run_launcher("launcher_e2e", {L"nested", L"VORNIX_ONEFILE_PARENT=+"});
  EXPECT_EQ(r.exit_code, 0xC0000409u) << r.out;
  EXPECT_NE(r.out.find("nested_exit=3221226505"), std::string::npos) << r.out;
  EXPECT_TRUE(extraction_directories_of(r.process_id).empty());
}

TEST(LauncherEndToEnd, ALauncherAtADriveRootPublishesTheBareDrive) {
  std::wstring root_copy = L"C:\\vornix_root_launcher.exe";
  ASSERT_TRUE(CopyFileW(launcher("launcher_e2e").c_str(), root_copy.c_str(), FALSE));
  ProcessRun run;
  run.program = root_copy;
  run.arguments = {L"report"};
  run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
  ProcessResult r = vornix_test::run_process(run);
  DeleteFileW(root_copy.c_str());
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(report_values(r.out)["env VORNIX_ONEFILE_DIRECTORY"], "C:");
}

TEST(LauncherEndToEnd, RoleTestRefusalsMakeAParent) {
  // Pids that name no launcher of this file: the process takes the parent role, extracts
  // and runs normally, publishing its own id.
  ProcessRun ended;
  ended.program = launcher("launcher_e2e");
  ended.arguments = {L"exit", L"0"};
  DWORD ended_id = vornix_test::run_process(ended).process_id;
  const std::vector<std::optional<std::wstring>> values = {
      std::nullopt, L"", L"abc", L"12x", L"99999999999", std::to_wstring(GetCurrentProcessId()),
      std::to_wstring(ended_id)};
  for (const auto& value : values) {
    SCOPED_TRACE(value ? vornix_test::narrow(*value) : "(absent)");
    ProcessRun run;
    run.program = launcher("launcher_e2e");
    run.arguments = {L"report"};
    run.environment = {{L"VORNIX_ONEFILE_PARENT", value}};
    ProcessResult r = vornix_test::run_process(run);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(report_values(r.out)["env VORNIX_ONEFILE_PARENT"], std::to_string(r.process_id));
    EXPECT_FALSE(report_files(r.out).empty());
  }
}

// A signed launcher around a signed application library (make_signed_launcher.py) runs as
// its unsigned twin does: the signature changes nothing the launcher reads, and the
// library's own signature is unpacked with it byte for byte. Run from a scratch directory
// with a canary file.
TEST(LauncherEndToEnd, ASignedLauncherRunsAsItsUnsignedTwin) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_signed_scratch_");
  vornix_test::write_file(scratch + L"\\canary.txt", "canary");
  static const struct {
    std::vector<std::wstring> arguments;
    DWORD status;
  } kCases[] = {
      {{L"report", L"signed run"}, 0},
      {{L"exit", L"7"}, 7},
      {{L"abort"}, 0xC0000409},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(vornix_test::narrow(c.arguments[0]));
    std::vector<ProcessResult> results;
    for (const char* name : {"launcher_signed", "launcher_signed_twin"}) {
      ProcessRun run;
      run.program = launcher(name);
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
    if (c.arguments[0] == L"report") EXPECT_EQ(report_files(results[0].out), expected_files("launcher_signed"));
  }
  EXPECT_EQ(vornix_test::read_file(scratch + L"\\canary.txt"), "canary");
  vornix_test::remove_tree(scratch);  // made above by this run
}

}  // namespace
