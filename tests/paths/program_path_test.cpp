// The launcher's own path: the long-path prefix step, short directory forms of real
// directories with long names, a symbolic link made on the Linux side at build time
// (link_fixture/, see CMakeLists.txt), and the two variants seen from a real process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "paths/program_path.h"
#include "probe.h"

namespace {

using paths_test::kAbortStatus;
using vornix_test::narrow;

// GetShortPathNameW returns 0 on failure and otherwise the length without the terminator, so the
// string is built from that count. The path has to exist, so callers pass directories already on
// disk. The checks here are non-fatal: a failed lookup is reported and an empty string goes on to
// the caller.
std::wstring short_form(const std::wstring& path) {
  wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
  EXPECT_GT(length, 0u) << narrow(path);
  EXPECT_LT(length, 4096u);
  return std::wstring(buffer, length);
}

std::wstring link_fixture() { return vornix_test::executable_directory() + L"\\link_fixture"; }

// Gives each test its own directory with a long, spaced name, so that a short form differs from
// it. TearDown also runs after a failed ASSERT, so the tree is removed either way.
class ProgramPath : public ::testing::Test {
 protected:
  void SetUp() override {
    long_directory_ = vornix_test::make_temp_directory(L"vornix long directory name ");
    long_file_ = long_directory_ + L"\\a long file name.txt";
    vornix_test::write_file(long_file_, "x");
  }
  void TearDown() override { vornix_test::remove_tree(long_directory_); }
  std::wstring long_directory_;
  std::wstring long_file_;
};

// A prefix goes only when a drive letter with its colon, or UNC and a backslash, follows it. The
// share case swaps the 8 units of "\\?\UNC\" for "\\"; a volume name, a lone "C" and a bare prefix
// stay, as they would not be usable paths without it.
TEST(ProgramPathPrefix, LongPathPrefixesAreRemovedForDrivesAndShares) {
  static const struct {
    const wchar_t* final_path;
    const wchar_t* result;
  } kCases[] = {
      {L"\\\\?\\C:\\x", L"C:\\x"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}\\x",
       L"\\\\?\\Volume{12345678-0000-0000-0000-000000000000}\\x"},
      {L"\\\\?\\C", L"\\\\?\\C"},
      {L"\\\\?\\", L"\\\\?\\"},
      {L"C:\\x", L"C:\\x"},
      {L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
  };
  for (const auto& c : kCases) {
    std::wstring path = c.final_path;
    // The edit happens in place and can only shorten the text. The string object keeps its old
    // size, so the result is read through c_str() up to the new terminator.
    remove_long_path_prefix(path.data());
    EXPECT_EQ(std::wstring(path.c_str()), c.result) << narrow(c.final_path);
  }
}

TEST_F(ProgramPath, DirectoryPartTakesItsShortFormAndTheFileNameStays) {
  const std::wstring short_directory = short_form(long_directory_);
  // Without a distinct short name on this volume the cases below would pass even if nothing were
  // shortened, so the test stops here.
  ASSERT_NE(short_directory, long_directory_);
  ASSERT_NE(short_directory.find(L'~'), std::wstring::npos);
  const struct {
    std::wstring path;
    std::wstring result;
  } cases[] = {
      {long_file_, short_directory + L"\\a long file name.txt"},
      {long_directory_ + L"\\", short_directory + L"\\"},
      {long_directory_ + L"\\not there yet.txt", short_directory + L"\\not there yet.txt"},
      {L"C:\\no such directory here\\a long file name.txt", L"C:\\no such directory here\\a long file name.txt"},
  };
  for (const auto& c : cases) {
    std::vector<wchar_t> buffer(4096);
    wcscpy(buffer.data(), c.path.c_str());
    shorten_directory_part(buffer.data(), buffer.size());
    EXPECT_EQ(std::wstring(buffer.data()), c.result) << narrow(c.path);
  }
}

// The target keeps its long directory name here, because resolving alone does not shorten.
TEST(ProgramPathResolve, SymbolicLinkResolvesToItsTargetWithoutPrefix) {
  const std::wstring target = link_fixture() + L"\\long target directory\\target file.txt";
  const struct {
    std::wstring path;
    std::wstring result;
  } cases[] = {
      {link_fixture() + L"\\link.txt", target},
      {target, target},
      // Neither can be opened as a file: the path stays as it was given.
      {link_fixture() + L"\\missing.txt", link_fixture() + L"\\missing.txt"},
      {link_fixture(), link_fixture()},
  };
  for (const auto& c : cases) {
    std::vector<wchar_t> buffer(4096);
    wcscpy(buffer.data(), c.path.c_str());
    resolve_final_path(buffer.data(), buffer.size());
    EXPECT_EQ(std::wstring(buffer.data()), c.result) << narrow(c.path);
  }
}

// The capacities are counted against what the system delivers: the final path with
// its "\\?\" prefix, and the short directory form followed by the file name.
TEST_F(ProgramPath, ResultsThatDoNotFitEndTheProcess) {
  const std::wstring target = link_fixture() + L"\\long target directory\\target file.txt";
  // The 4 units are the prefix, which needs room although it is removed afterwards. For a target
  // of 50 units the final path has 54, so capacity 55 succeeds with the terminator and 54 aborts,
  // even though the stripped result needs only 51.
  const size_t final_length = 4 + target.size();
  const std::wstring shortened = short_form(long_directory_) + L"\\a long file name.txt";
  const struct {
    const wchar_t* operation;
    std::wstring path;
    size_t capacity;
    unsigned long status;
    std::wstring out;
  } cases[] = {
      {L"resolve", target, final_length + 1, 0, target},
      {L"resolve", target, final_length, kAbortStatus, L""},
      {L"shorten", long_file_, shortened.size() + 1, 0, shortened},
      {L"shorten", long_file_, shortened.size(), kAbortStatus, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.operation) + " capacity " + std::to_string(c.capacity));
    // The probe copies the path into its own 32768-unit buffer first, so the capacity limits the
    // result and not the input.
    vornix_test::ProcessResult r = paths_test::run_probe({c.operation, c.path, std::to_wstring(c.capacity)});
    EXPECT_EQ(r.exit_code, c.status);
    // The probe prints only after the operation returns, so an aborted run leaves no output, not
    // even a newline.
    EXPECT_EQ(r.out, c.out.empty() ? "" : narrow(c.out) + "\n");
  }
}

// The probe started through a symbolic link and as a copy in a directory with a long
// name; each variant is the same whichever is asked for first.
TEST_F(ProgramPath, PlainAndResolvedVariantsOfTheRunningExecutable) {
  const std::wstring copy = long_directory_ + L"\\paths probe copy.exe";
  // The copy is an ordinary file, so its resolved form differs from the plain one only in the
  // shortened directory; its spaced file name stays.
  ASSERT_TRUE(CopyFileW(paths_test::probe_path().c_str(), copy.c_str(), TRUE));
  const std::wstring through_link = link_fixture() + L"\\probe through link.exe";
  const struct {
    std::wstring started;
    std::wstring resolved;
  } cases[] = {
      {copy, short_form(long_directory_) + L"\\paths probe copy.exe"},
      {through_link, short_form(vornix_test::executable_directory()) + L"\\paths_probe.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.started));
    const std::string expected_plain = "plain " + narrow(c.started) + "\n";
    const std::string expected_resolved = "resolved " + narrow(c.resolved) + "\n";
    vornix_test::ProcessRun run = paths_test::probe_run({L"program", L"plain", L"resolved"});
    run.program = c.started;
    // Both variants are requested within one process, so a first call that disturbed the second
    // one's result would show up. The second run swaps the order to cover the other direction.
    EXPECT_EQ(vornix_test::run_process(run).out, expected_plain + expected_resolved);
    run.arguments = {L"program", L"resolved", L"plain"};
    EXPECT_EQ(vornix_test::run_process(run).out, expected_resolved + expected_plain);
  }
}

}  // namespace
