// The Windows packer as a Windows user runs it: vornix-onefile.exe started as a real process
// under Wine, on real files with non-ASCII names, its 32-bit exit status, both streams and
// the files it leaves. Its payloads and executables must equal the host packer's, byte for
// byte, for the same inputs and options. Every run has a scratch current directory holding a canary file
// that must be there, unchanged, afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;
using vornix_test::ProcessRun;
using vornix_test::widen;
using vornix_test::windows_path;

const std::wstring kFixture = windows_path(FIXTURE_DIR);
const std::wstring kCanaryText = L"canary: must survive every packer run";

// The fixture's files by their names in the payload, for extraction checks.
const struct {
  const wchar_t* name;
} kFixtureFiles[] = {
    {L"app.dll"},
    {L"readme.txt"},
    {L"empty.dat"},
    {L"\u00dcn\u00efc\u00f6d\u00e9 dir\\\u65e5\u672c\u8a9e.txt"},
    {L"\u00dcn\u00efc\u00f6d\u00e9 dir\\deep\\er\\emoji \U0001F600.txt"},
    {L"data\\Mixed Case.bin"},
    {L"data\\big.bin"},
    {L"long 1 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\"
     L"long 2 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\"
     L"long 3 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\"
     L"long 4 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\"
     L"long 5 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\deep file.txt"},
};

// A scratch folder with a canary file; checked and removed at the end of the test.
class Scratch {
 public:
  Scratch() : path_(vornix_test::make_temp_directory(L"vornix_packer_")) {
    vornix_test::write_file(canary(), vornix_test::narrow(kCanaryText));
  }
  ~Scratch() {
    EXPECT_EQ(vornix_test::read_file(canary()), vornix_test::narrow(kCanaryText))
        << "the canary in the packer's current directory was changed or removed";
    vornix_test::remove_tree(path_);
  }
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring canary() const { return path_ + L"\\canary.txt"; }
  std::wstring path_;
};

ProcessResult run_packer(const std::wstring& program, const Scratch& scratch,
                         std::vector<std::wstring> arguments) {
  ProcessRun run;
  run.program = program;
  run.arguments = std::move(arguments);
  run.working_directory = scratch.path();
  run.environment = {{L"VORNIX_ONEFILE_KIT", std::nullopt}};
  return vornix_test::run_process(run);
}

ProcessResult run_packer(const Scratch& scratch, std::vector<std::wstring> arguments) {
  return run_packer(windows_path(PACKER_EXE), scratch, std::move(arguments));
}

// What the host packer made for case `name`: host_<name>\app.wuz or app.exe.
std::wstring host_output_path(const std::string& name, const wchar_t* extension) {
  return windows_path(CASES_DIR) + L"\\host_" + widen(name) + L"\\app" + extension;
}

std::string host_payload(const std::string& name) {
  const std::string bytes = vornix_test::read_file(host_output_path(name, L".wuz"));
  EXPECT_GT(bytes.size(), 3u) << "the host packer's payload " << name << " is missing";
  return bytes;
}

std::vector<std::wstring> split_options(const std::string& text) {
  std::vector<std::wstring> options;
  std::istringstream words(text);
  for (std::string word; words >> word;) options.push_back(widen(word));
  return options;
}

// One case that both packers make, from the build's cases.txt.
struct HostCase {
  std::string name;
  std::string command;  // pack or build
  std::string source;   // inputs (the fixture's files) or payload (the host's default payload)
  std::string options;
};

// The cases of `command`, in the order the build lists them.
std::vector<HostCase> host_cases(const std::string& command) {
  std::ifstream in(vornix_test::narrow(windows_path(CASES_DIR) + L"\\cases.txt"));
  EXPECT_TRUE(in) << "cases.txt of the build is missing";
  std::vector<HostCase> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const std::size_t bar = line.find('|', start);
      fields.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (fields.at(1) == command) cases.push_back({fields.at(0), fields.at(1), fields.at(2), fields.at(3)});
  }
  return cases;
}

TEST(WindowsPacker, PayloadsEqualTheHostPackersForEveryOptionSet) {
  int count = 0;
  for (const HostCase& host : host_cases("pack")) {
    const std::string& name = host.name;
    const std::string& options = host.options;
    // One and two workers: the frame must not depend on the number of threads.
    for (const wchar_t* threads : {L"1", L"2"}) {
      SCOPED_TRACE(name + " with " + vornix_test::narrow(threads) + " thread(s): " + options);
      Scratch scratch;
      std::vector<std::wstring> arguments = {L"pack", kFixture + L"\\app.dll", kFixture,
                                             L"-o", scratch / L"out.wuz", L"--threads", threads};
      for (const std::wstring& option : split_options(options)) arguments.push_back(option);
      const ProcessResult result = run_packer(scratch, arguments);
      EXPECT_EQ(result.exit_code, 0u) << result.err;
      EXPECT_EQ(result.err, "") << "no progress line where standard error is not a console";
      EXPECT_TRUE(vornix_test::read_file(scratch / L"out.wuz") == host_payload(name))
          << "the Windows packer's payload differs from the host packer's";
    }
    ++count;
  }
  EXPECT_GE(count, 3);
}

// build from the folder for Windows users, with the kit beside the program: the executable
// must equal the host packer's, and read back as a launcher with its payload.
TEST(WindowsPacker, ExecutablesEqualTheHostPackersForEveryOptionSet) {
  const std::wstring program = windows_path(PACKER_FOLDER) + L"\\vornix-onefile.exe";
  int count = 0;
  for (const HostCase& host : host_cases("build")) {
    SCOPED_TRACE(host.name + ": " + host.options);
    Scratch scratch;
    std::vector<std::wstring> arguments = {L"build"};
    if (host.source == "inputs") {
      arguments.insert(arguments.end(), {kFixture + L"\\app.dll", kFixture, L"--threads", L"2"});
    } else {
      arguments.insert(arguments.end(), {L"--payload", host_output_path("default", L".wuz")});
    }
    arguments.insert(arguments.end(), {L"-o", scratch / L"app.exe"});
    for (const std::wstring& option : split_options(host.options)) arguments.push_back(option);
    const ProcessResult built = run_packer(program, scratch, arguments);
    ASSERT_EQ(built.exit_code, 0u) << built.err;
    const std::string expected = vornix_test::read_file(host_output_path(host.name, L".exe"));
    ASSERT_GT(expected.size(), 4096u) << "the host packer's executable is missing";
    EXPECT_TRUE(vornix_test::read_file(scratch / L"app.exe") == expected)
        << "the Windows packer's executable differs from the host packer's";
    const ProcessResult verified = run_packer(program, scratch, {L"verify", scratch / L"app.exe"});
    EXPECT_EQ(verified.exit_code, 0u) << verified.err;
    EXPECT_NE(verified.out.find("ok: 8 entries"), std::string::npos) << verified.out;
    ++count;
  }
  EXPECT_GE(count, 3);
}

TEST(WindowsPacker, PathSpellingsOfOneTreeGiveTheSamePayload) {
  // The fixture lies below Z:\ and the scratch folder below C:\, so relative inputs are
  // reached from a current directory on Z:.
  std::wstring forward = kFixture;
  for (wchar_t& c : forward) c = c == L'\\' ? L'/' : c;
  std::wstring lower_drive = kFixture;
  lower_drive[0] = L'z';
  const struct {
    const char* what;
    std::wstring app;
    std::wstring folder;
    bool from_fixture;  // run with the fixture folder as the current directory
  } kCases[] = {
      {"backslashes", kFixture + L"\\app.dll", kFixture, false},
      {"forward slashes", forward + L"/app.dll", forward + L"/", false},
      {"mixed separators, lower-case drive", lower_drive + L"/app.dll", lower_drive + L"\\.", false},
      {"relative to the current directory", L"app.dll", L".", true},
      {"a folder reached through ..", kFixture + L"\\data\\..\\app.dll", kFixture + L"\\data\\..", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    ProcessRun run;
    run.program = windows_path(PACKER_EXE);
    run.arguments = {L"pack", c.app, c.folder, L"-o", scratch / L"out.wuz"};
    run.working_directory = c.from_fixture ? kFixture : scratch.path();
    const ProcessResult result = vornix_test::run_process(run);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_TRUE(vornix_test::read_file(scratch / L"out.wuz") == host_payload("default"))
        << "the payload differs from the host packer's";
  }
}

TEST(WindowsPacker, EveryCommandReportsAndEndsWithItsStatus) {
  Scratch scratch;
  const std::wstring payload = scratch / L"p\u00e4yload \u65e5\u672c.wuz";
  ASSERT_EQ(run_packer(scratch, {L"pack", kFixture + L"\\app.dll", kFixture, L"-o", payload}).exit_code, 0u);
  std::string damaged = vornix_test::read_file(payload);
  damaged[damaged.size() / 2] ^= 0x55;
  vornix_test::write_file(scratch / L"damaged.wuz", damaged);

  // An application library that an output would overwrite.
  vornix_test::write_file(scratch / L"app.dll", "MZ application");
  // Somebody's file in an input folder, and a folder where an output would go.
  CreateDirectoryW((scratch / L"in").c_str(), nullptr);
  CreateDirectoryW((scratch / L"in\\sub").c_str(), nullptr);
  vornix_test::write_file(scratch / L"in\\data.txt", "data");
  CreateDirectoryW((scratch / L"out folder").c_str(), nullptr);

  const struct {
    std::vector<std::wstring> arguments;
    DWORD exit_code;
    std::string in_out;  // UTF-8 that standard output holds; empty: standard output is empty
    std::string in_err;  // and the same for standard error
  } kCases[] = {
      {{L"--help"}, 0, "Usage: vornix-onefile COMMAND", ""},
      {{L"pack", L"--help"}, 0, "--window-log N", ""},
      {{L"list", payload}, 0, "\u00dcn\u00efc\u00f6d\u00e9 dir\\deep\\er\\emoji \U0001F600.txt", ""},
      {{L"verify", payload}, 0, "ok: 8 entries", ""},
      {{L"info", payload}, 0, "entries:             8", ""},
      {{L"info", payload}, 0, "p\u00e4yload \u65e5\u672c.wuz", ""},
      {{L"verify", scratch / L"damaged.wuz"}, 2, "Error, couldn't decode attached data.", ""},
      {{L"list", scratch / L"missing.wuz"}, 2, "", "missing.wuz"},
      {{L"pack", kFixture + L"\\app.dll"}, 1, "", "needs the output file"},
      {{L"pack", scratch / L"no such app.dll", L"-o", scratch / L"x.wuz"}, 2, "", "no such app.dll: does not exist"},
      {{L"frobnicate"}, 1, "", "unknown command 'frobnicate'"},
      {{L"pack", L"--level", L"99", L"a", L"-o", L"b"}, 1, "", "--level needs a whole number"},
      {{L"extract", payload}, 1, "", "extract needs a file and a folder"},
      {{L"pack", scratch / L"app.dll", L"-o", scratch / L"app.dll"}, 1, "",
       "app.dll: the output is the application library"},
      {{L"pack", scratch / L"app.dll", L"-o", scratch.path() + L"/APP.DLL"}, 1, "",
       "APP.DLL: the output is the application library"},
      {{L"pack", kFixture + L"\\app.dll", scratch / L"in", L"-o", scratch / L"out folder"}, 1, "",
       "out folder: is a folder, not a regular file; it is left as it is"},
      // The same file of an input folder in another letter case, and through "..".
      {{L"pack", kFixture + L"\\app.dll", scratch / L"in", L"-o", scratch.path() + L"\\IN\\DATA.TXT"}, 1, "",
       "DATA.TXT: the output is the file"},
      {{L"pack", kFixture + L"\\app.dll", scratch / L"in", L"-o", scratch / L"in\\sub\\..\\data.txt"}, 1, "",
       "data.txt: the output is the file"},
  };
  for (const auto& c : kCases) {
    std::wstring shown;
    for (const std::wstring& argument : c.arguments) shown += L" " + argument;
    SCOPED_TRACE("vornix-onefile" + vornix_test::narrow(shown));
    const ProcessResult result = run_packer(scratch, c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    if (c.in_out.empty()) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_NE(result.out.find(c.in_out), std::string::npos) << result.out;
    }
    if (c.in_err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.in_err), std::string::npos) << result.err;
    }
  }
  EXPECT_FALSE(vornix_test::path_exists(scratch / L"x.wuz")) << "a refused pack wrote its output";
  EXPECT_EQ(vornix_test::read_file(scratch / L"app.dll"), "MZ application") << "an input was overwritten";
  EXPECT_EQ(vornix_test::read_file(scratch / L"in\\data.txt"), "data") << "a file of an input folder was overwritten";
  EXPECT_TRUE(GetFileAttributesW((scratch / L"out folder").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WindowsPacker, ExtractWritesEveryFileUnderItsName) {
  Scratch scratch;
  const std::wstring payload = scratch / L"out.wuz";
  ASSERT_EQ(run_packer(scratch, {L"pack", kFixture + L"\\app.dll", kFixture, L"-o", payload}).exit_code, 0u);
  const std::wstring target = scratch / L"ausgep\u00e4ckt \u5c55\u958b";
  const ProcessResult result = run_packer(scratch, {L"extract", payload, target});
  ASSERT_EQ(result.exit_code, 0u) << result.err;
  for (const auto& file : kFixtureFiles) {
    SCOPED_TRACE(vornix_test::narrow(file.name));
    ASSERT_TRUE(vornix_test::path_exists(target + L"\\" + file.name));
    EXPECT_TRUE(vornix_test::read_file(target + L"\\" + file.name) ==
                vornix_test::read_file(kFixture + L"\\" + file.name));
  }
  // A second extraction into the same, now full, folder is refused and changes nothing.
  vornix_test::write_file(target + L"\\readme.txt", "changed");
  EXPECT_EQ(run_packer(scratch, {L"extract", payload, target}).exit_code, 2u);
  EXPECT_EQ(vornix_test::read_file(target + L"\\readme.txt"), "changed");
}

// Paths beyond 260 characters everywhere: a file whose path passes 400 characters in the
// tree, an output folder and an extract folder past 260, given with "\\" and "/". The packer
// reaches them through the extended-length form; Wine has no 260 limit for plain paths, so
// this shows the calls work with that form and the names stay whole, and the extended-path
// table and the source check (packer.file_calls_use_the_extended_form) show the form is
// used at every call. The test's own file calls use the extended form, as Windows needs.
TEST(WindowsPacker, PathsBeyond260CharactersWorkForEveryCommand) {
  Scratch scratch;
  const std::wstring segment = L"l\u00e4ngerer Ordner \u65e5\u672c " + std::wstring(60, L'x');
  const auto extended = [](const std::wstring& path) { return L"\\\\?\\" + path; };
  const auto make_folders = [&](const std::wstring& path) {
    for (std::size_t at = scratch.path().size() + 1; at != std::wstring::npos;) {
      at = path.find(L'\\', at + 1);
      CreateDirectoryW(extended(path.substr(0, at)).c_str(), nullptr);
    }
  };
  const std::wstring tree = scratch / L"tree";
  std::wstring long_name;
  for (int i = 0; i < 5; ++i) long_name += segment + L"\\";
  long_name += L"d\u00e4tei \U0001F600.txt";
  const std::wstring long_file = tree + L"\\" + long_name;
  ASSERT_GT(long_file.size(), 400u);
  make_folders(long_file.substr(0, long_file.rfind(L'\\')));
  vornix_test::write_file(extended(long_file), "a file deep down a long path");
  vornix_test::write_file(extended(tree + L"\\short.txt"), "a short one");

  const std::wstring out_folder = scratch / (L"out " + segment + L"\\" + segment + L"\\" + segment);
  ASSERT_GT(out_folder.size(), 260u);
  make_folders(out_folder);
  const std::wstring payload = out_folder + L"\\p\u00e4yload.wuz";
  std::wstring payload_forward = payload;
  for (wchar_t& c : payload_forward) c = c == L'\\' ? L'/' : c;
  const std::wstring target = scratch / (L"extract " + segment + L"\\" + segment + L"\\" + segment + L"\\here");
  ASSERT_GT(target.size(), 260u);
  const std::wstring program = windows_path(PACKER_FOLDER) + L"\\vornix-onefile.exe";

  const struct {
    const char* what;
    std::vector<std::wstring> arguments;
    std::string in_out;  // UTF-8 that standard output holds
  } kSteps[] = {
      {"pack", {L"pack", kFixture + L"\\app.dll", tree, L"-o", payload}, ""},
      {"list", {L"list", payload_forward}, vornix_test::narrow(long_name)},
      {"verify", {L"verify", payload}, "ok: 3 entries"},
      {"info", {L"info", payload}, "entries:             3"},
      {"extract", {L"extract", payload, target}, ""},
      {"build", {L"build", L"--payload", payload, L"-o", out_folder + L"\\app.exe"}, ""},
      {"verify the executable", {L"verify", out_folder + L"\\app.exe"}, "ok: 3 entries"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    const ProcessResult result = run_packer(program, scratch, step.arguments);
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_NE(result.out.find(step.in_out), std::string::npos) << result.out;
  }
  EXPECT_EQ(vornix_test::read_file(extended(target + L"\\" + long_name)), "a file deep down a long path");
  EXPECT_EQ(vornix_test::read_file(extended(target + L"\\short.txt")), "a short one");
  EXPECT_TRUE(vornix_test::read_file(extended(target + L"\\app.dll")) == vornix_test::read_file(kFixture + L"\\app.dll"));
  vornix_test::remove_tree(extended(scratch.path()) + L"\\tree");
  vornix_test::remove_tree(extended(scratch.path()) + L"\\out " + segment);
  vornix_test::remove_tree(extended(scratch.path()) + L"\\extract " + segment);
}

// Every file below `folder` whose bytes hold `secret`.
std::vector<std::wstring> files_holding(const std::wstring& folder, const std::string& secret) {
  std::vector<std::wstring> holders;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return holders;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    std::vector<std::wstring> below;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      below = files_holding(path, secret);
    } else if (vornix_test::read_file(path).find(secret) != std::string::npos) {
      below = {path};
    }
    holders.insert(holders.end(), below.begin(), below.end());
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return holders;
}

// build --sign with a stand-in osslsigncode.exe first on the PATH (signing_stub.cpp), which
// reads its -readpass path through fopen as the real tool does and looks, while it runs,
// for any file holding the password in the packer's work folder and beside the output. The
// password must arrive whole through the named pipe, and no file may ever hold it; a tool
// that fails before it reads must fail the build with its message, and nothing may wait on
// the pipe for ever (the run's own time-out is the bound).
TEST(WindowsPacker, TheSigningPasswordReachesTheToolThroughAPipeOnly) {
  const std::string password = "pass word \"q\" $HOME; %PATH% \\\\ end";
  const std::wstring program = windows_path(PACKER_FOLDER) + L"\\vornix-onefile.exe";
  wchar_t path[32768];
  const DWORD path_length = GetEnvironmentVariableW(L"PATH", path, 32768);
  const std::wstring search_path = windows_path(SIGNING_STUB_DIR) + L";" + std::wstring(path, path_length);
  const struct {
    const char* what;
    bool refuse;
  } kCases[] = {{"the tool reads the password", false}, {"the tool fails before it reads", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const std::wstring reports = vornix_test::make_temp_directory(L"vornix_signer_report_");
    const std::wstring report = reports + L"\\report.txt";
    vornix_test::write_file(scratch / L"codesign.p12", "not read by the stand-in");
    ProcessRun run;
    run.program = program;
    run.arguments = {L"build", L"--payload", host_output_path("default", L".wuz"), L"-o", scratch / L"app.exe",
                     L"--sign", scratch / L"codesign.p12", L"--sign-password-env", L"VORNIX_TEST_P12_PASSWORD"};
    run.working_directory = scratch.path();
    run.timeout_ms = 30000;
    run.environment = {{L"VORNIX_ONEFILE_KIT", std::nullopt},
                       {L"PATH", search_path},
                       {L"VORNIX_TEST_P12_PASSWORD", widen(password)},
                       {L"VORNIX_TEST_SIGNER_REPORT", report},
                       {L"VORNIX_TEST_SIGNER_WATCH", scratch.path()}};
    if (c.refuse) run.environment.push_back({L"VORNIX_TEST_SIGNER_REFUSE", L"1"});
    const ProcessResult result = vornix_test::run_process(run);
    ASSERT_FALSE(result.timed_out) << "the packer waited for ever";
    if (c.refuse) {
      EXPECT_EQ(result.exit_code, 2u) << result.err;
      for (const char* line : {"osslsigncode.exe failed while signing the executable (exit status 1):",
                               "\nstub signer: the PKCS#12 file cannot be opened"}) {
        EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
      }
      EXPECT_FALSE(vornix_test::path_exists(scratch / L"app.exe"));
    } else {
      EXPECT_EQ(result.exit_code, 0u) << result.err;
      // "path:\\.\pipe\vornix-onefile-" and 16 random hexadecimal digits, then the rest.
      const std::string text = vornix_test::read_file(report);
      const std::string prefix = "path:\\\\.\\pipe\\vornix-onefile-";
      const std::size_t line_end = text.find('\n');
      EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
      EXPECT_EQ(line_end, prefix.size() + 16) << text;
      EXPECT_EQ(text.substr(line_end + 1), "read:" + password + "\nfile at the path:no\n")
          << "what the tool read, and the files that held the password while it ran";
      EXPECT_TRUE(vornix_test::path_exists(scratch / L"app.exe"));
    }
    EXPECT_EQ(files_holding(scratch.path(), password), std::vector<std::wstring>{});
    EXPECT_EQ(vornix_test::temp_entries_with_prefix(L"vornix-onefile-" + std::to_wstring(result.process_id) + L"-"),
              std::vector<std::wstring>{})
        << "the work folder was left";
    vornix_test::remove_tree(reports);
  }
}

TEST(WindowsPacker, TheFolderForWindowsUsersRunsOnItsOwn) {
  Scratch scratch;
  const std::wstring folder = windows_path(PACKER_FOLDER);
  const std::wstring program = folder + L"\\vornix-onefile.exe";
  ASSERT_TRUE(vornix_test::path_exists(folder + L"\\kit\\kit.txt"));
  const ProcessResult packed =
      run_packer(program, scratch, {L"pack", kFixture + L"\\app.dll", kFixture, L"-o", scratch / L"out.wuz"});
  ASSERT_EQ(packed.exit_code, 0u) << packed.err;
  EXPECT_TRUE(vornix_test::read_file(scratch / L"out.wuz") == host_payload("default"));
  // build finds its kit beside the program when neither --kit nor the variable names one, and
  // needs nothing else: no compiler or other tool.
  const ProcessResult built =
      run_packer(program, scratch, {L"build", L"--payload", scratch / L"out.wuz", L"-o", scratch / L"out.exe"});
  EXPECT_EQ(built.exit_code, 0u) << built.err;
  EXPECT_TRUE(vornix_test::path_exists(scratch / L"out.exe"));
}

}  // namespace
