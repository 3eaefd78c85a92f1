// Path templates: the tokens with a prepared environment (TMP decides what
// GetTempPathW reports), the scanning rules, the room rules, the stored tokens seen by
// a real child, and the endings that only a real process shows.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "paths/template_expansion.h"
#include "probe.h"

namespace {

using paths_test::kAbortStatus;
using vornix_test::narrow;

// The strings this test executable is built with (tests/paths/CMakeLists.txt): quotes,
// a backslash, a question mark, a tab, letters outside ASCII and outside the BMP, and
// characters that CMake and C treat specially.
constexpr const wchar_t* kCompany = L"Z\u00fcrich \"\u03a9\" Co?? \\ \U0001F600 $x@y@ ;";
constexpr const wchar_t* kProduct = L"Product\tTab";
constexpr const wchar_t* kVersion = L"1.2.3.4";

struct Expansion {
  bool expanded;
  std::wstring output;
};

Expansion expand(const std::wstring& template_text, size_t capacity = 4096) {
  std::vector<wchar_t> output(capacity + 1, L'#');
  bool expanded = expand_template_path(output.data(), template_text.c_str(), capacity);
  EXPECT_EQ(output[capacity], L'#') << "written beyond the capacity";
  return {expanded, output.data()};
}

std::wstring shell_folder(int csidl) {
  wchar_t path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return path;
}

// Every variable a case changes, with the value it had before; restored after each case, so
// that no case depends on running in a process of its own.
std::vector<std::pair<std::wstring, std::optional<std::wstring>>> changed_variables;

void set_variable(const wchar_t* name, const wchar_t* value) {
  std::optional<std::wstring> before;
  if (DWORD size = GetEnvironmentVariableW(name, nullptr, 0); size > 0) {
    std::wstring text(size, L'\0');
    text.resize(GetEnvironmentVariableW(name, text.data(), size));
    before = text;
  }
  changed_variables.emplace_back(name, before);
  SetEnvironmentVariableW(name, value);
}

// The cases' suite: what a case changed in the environment, set_variable and the stored
// tokens alike, is put back.
class TemplateExpansion : public testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* stored : {L"VORNIX_ONEFILE_RANDOM", L"VORNIX_ONEFILE_TIME_US", L"VORNIX_ONEFILE_START"}) {
      set_variable(stored, nullptr);
    }
  }
  void TearDown() override {
    for (auto it = changed_variables.rbegin(); it != changed_variables.rend(); ++it) {
      SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
    changed_variables.clear();
  }
};

struct Case {
  std::wstring template_text;
  bool expanded;
  std::wstring output;
};

void expect_expansions(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.template_text.substr(0, 80)));
    Expansion e = expand(c.template_text);
    EXPECT_EQ(e.expanded, c.expanded);
    EXPECT_EQ(e.output, c.output);
  }
}

// The environment of a parent run that has set its id, with the stored values present.
void prepare_environment() {
  set_variable(L"TMP", L"C:\\Users\\user\\AppData\\Local\\Temp\\");
  set_variable(L"VORNIX_ONEFILE_PARENT", L"4242");
  set_variable(L"VORNIX_ONEFILE_TIME_US", L"000042");
  set_variable(L"VORNIX_ONEFILE_RANDOM", L"IQHFT9HQGrI");
  set_variable(L"VORNIX_ONEFILE_START", L"not checked");
}

TEST_F(TemplateExpansion, TokensAndScanningRules) {
  prepare_environment();
  const std::wstring temp = L"C:\\Users\\user\\AppData\\Local\\Temp";
  const std::wstring overlong_name(1024, L'A');
  expect_expansions({
      {L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}", true, temp + L"\\onefile_4242_000042_IQHFT9HQGrI"},
      {L"", true, L""},
      {L"no braces\\at all", true, L"no braces\\at all"},
      {L"{temp}|{Temp}|{tEmP}", true, temp + L"|" + temp + L"|" + temp},
      {L"ab{Unknown}cd", false, L"ab"},
      {L"ab{}cd", false, L"ab"},
      {L"{T\u0130ME}", false, L""},  // only A to Z fold: no Unicode case rules
      {L"abc{TEMP", true, L"abc"},
      {L"{x{TEMP}", true, temp},
      {L"a}b{PID}}", true, L"a}b4242}"},
      {L"{RANDOM}/{random}/{TIME}", true, L"IQHFT9HQGrI/IQHFT9HQGrI/not checked"},
      {L"x\\{HOME}", true, L"x\\" + shell_folder(CSIDL_PROFILE)},
      {L"{CACHE_DIR}\\c", true, shell_folder(CSIDL_LOCAL_APPDATA) + L"\\c"},
      {L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}", true,
       std::wstring(kCompany) + L"|" + kProduct + L"|" + kVersion + L"|" + kVersion + L"|" + kVersion},
      // A name longer than its 1024-unit buffer is refused when it closes, dropped when
      // it never does, and forgotten when a "{" starts a new one.
      {L"ab{" + overlong_name + L"}", false, L"ab"},
      {L"ab{" + overlong_name, true, L"ab"},
      {L"{" + overlong_name + L"{PID}", true, L"4242"},
  });
  EXPECT_EQ(expand(L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}").output.size(), 64u);
}

TEST_F(TemplateExpansion, TrailingBackslashesGoAfterFolderTokensOnly) {
  static const struct {
    const wchar_t* tmp;
    const wchar_t* template_text;
    const wchar_t* output;
  } kCases[] = {
      {L"C:\\", L"{TEMP}\\x", L"C:\\x"},
      {L"C:\\Temp Root\\", L"{TEMP}", L"C:\\Temp Root"},
      // The temporary folder "\\" adds only backslashes: the rule then also takes those
      // that literal text put before the token.
      {L"\\\\", L"a\\\\{TEMP}", L"a"},
      {L"\\\\", L"a\\\\{TEMP}\\", L"a\\"},
      {L"C:\\T\\", L"{TEMP}\\", L"C:\\T\\"},  // the rule runs after the token, not at the end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(narrow(c.template_text));
    set_variable(L"TMP", c.tmp);
    Expansion e = expand(c.template_text);
    EXPECT_TRUE(e.expanded);
    EXPECT_EQ(e.output, c.output);
  }
}

TEST_F(TemplateExpansion, LiteralTextAndTemporaryFolderMayFillTheBufferExactly) {
  set_variable(L"TMP", L"C:\\T\\");  // GetTempPathW needs 6 units with its terminator
  static const struct {
    const wchar_t* template_text;
    size_t capacity;
    bool expanded;
    const wchar_t* output;
  } kCases[] = {
      {L"abcd", 5, true, L"abcd"},
      {L"abcd", 4, false, L"abc"},
      {L"ab{TEMP}", 8, true, L"abC:\\T"},
      {L"ab{TEMP}", 7, false, L"ab"},
      {L"{TEMP}", 1, false, L""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(narrow(c.template_text) + " capacity " + std::to_string(c.capacity));
    Expansion e = expand(c.template_text, c.capacity);
    EXPECT_EQ(e.expanded, c.expanded);
    EXPECT_EQ(e.output, c.output);
  }
}

TEST_F(TemplateExpansion, ProcessIdWithoutParentVariableIsOwn) {
  set_variable(L"VORNIX_ONEFILE_PARENT", nullptr);
  EXPECT_EQ(expand(L"{PID}").output, std::to_wstring(GetCurrentProcessId()));
}

TEST_F(TemplateExpansion, ShellFolderThatTheSystemDoesNotGiveLeavesOutputUnchanged) {
  wchar_t output[16] = L"ab";
  EXPECT_FALSE(append_shell_folder(output, 0x00FF /* no such folder */, 14));
  EXPECT_EQ(std::wstring(output), L"ab");
}

// New values are stored before use, so the same text comes back within the process and
// in a child that inherits the variables.
TEST_F(TemplateExpansion, StoredTokensAreFixedForTheProcessAndItsChildren) {
  for (const wchar_t* name : {L"VORNIX_ONEFILE_RANDOM", L"VORNIX_ONEFILE_TIME_US", L"VORNIX_ONEFILE_START"}) {
    set_variable(name, nullptr);
  }
  const std::wstring template_text = L"{RANDOM}_{TIME_US}_{TIME}_{RANDOM}";
  Expansion first = expand(template_text);
  ASSERT_TRUE(first.expanded);
  std::wsmatch parts;
  ASSERT_TRUE(std::regex_match(first.output, parts, std::wregex(L"([A-Za-z0-9_-]{11})_([0-9]{6})_([1-9][0-9]{17})_\\1")))
      << narrow(first.output);
  wchar_t stored[64];
  GetEnvironmentVariableW(L"VORNIX_ONEFILE_RANDOM", stored, 64);
  EXPECT_EQ(parts[1].str(), stored);
  GetEnvironmentVariableW(L"VORNIX_ONEFILE_TIME_US", stored, 64);
  EXPECT_EQ(parts[2].str(), stored);
  GetEnvironmentVariableW(L"VORNIX_ONEFILE_START", stored, 64);
  EXPECT_EQ(parts[3].str(), stored);

  EXPECT_EQ(expand(template_text).output, first.output);
  vornix_test::ProcessResult child = paths_test::run_probe({L"expand", template_text});
  EXPECT_EQ(child.exit_code, 0u);
  EXPECT_EQ(child.out, "1 " + narrow(first.output) + "\n");
}

// Element 0 of the wide argument vector, as the raw command line gives it.
TEST_F(TemplateExpansion, ProgramTokensFollowElementZero) {
  static const struct {
    const wchar_t* element_zero;
    const wchar_t* template_text;
    const char* output;
  } kCases[] = {
      {L"C:\\Apps\\Tool.EXE", L"{PROGRAM_BASE}", "C:\\Apps\\Tool"},
      {L"tool", L"{PROGRAM_BASE}", "tool"},
      {L".exe", L"[{PROGRAM_BASE}]", "[]"},
      {L"C:\\Apps\\Tool.exe", L"{PROGRAM_DIR}", "C:\\Apps"},
      {L"Tool.exe", L"{PROGRAM_DIR}", "Tool.exe"},
      {L"\"C:\\My Apps\\t.exe\"", L"{PROGRAM}|{PROGRAM_BASE}|{PROGRAM_DIR}|{PROGRAM_DIR}",
       "C:\\My Apps\\t.exe|C:\\My Apps\\t|C:\\My Apps|C:\\My Apps"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(narrow(c.element_zero));
    vornix_test::ProcessRun run = paths_test::probe_run({});
    run.raw_command_line = std::wstring(c.element_zero) + L" expand " + vornix_test::quote_argument(c.template_text);
    vornix_test::ProcessResult r = vornix_test::run_process(run);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, "1 " + std::string(c.output) + "\n");
  }
}

// A token value that does not fit, and an inherited parent id that is not all digits,
// end the process; the probe is built with the default settings (version 27.1.0.0).
TEST_F(TemplateExpansion, EndingsOfARealProcess) {
  static const struct {
    const wchar_t* template_text;
    const wchar_t* capacity;
    const wchar_t* parent;
    unsigned long status;
    const char* out;
  } kCases[] = {
      {L"{VERSION}", L"9", nullptr, 0, "1 27.1.0.0\n"},
      {L"{VERSION}", L"8", nullptr, kAbortStatus, ""},
      {L"ab{PID}", L"8", L"12345", 0, "1 ab12345\n"},
      {L"ab{PID}", L"7", L"12345", kAbortStatus, ""},
      {L"{PID}", L"4096", L"12a", kAbortStatus, ""},
      {L"{PID}", L"4096", L" 12", kAbortStatus, ""},
      {L"{PID}", L"4096", L"+12", kAbortStatus, ""},
      // The runtime's digit test also passes superscript and other scripts' digits,
      // which are appended as they are, not converted.
      {L"{PID}", L"4096", L"1\u00b2\u0661", 0, "1 1\xc2\xb2\xd9\xa1\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(narrow(c.template_text) + " capacity " + narrow(c.capacity) + " parent " +
                 (c.parent ? narrow(c.parent) : "(absent)"));
    vornix_test::ProcessRun run = paths_test::probe_run({L"expand", c.template_text, c.capacity});
    run.environment = {{L"VORNIX_ONEFILE_PARENT", c.parent ? std::optional<std::wstring>(c.parent) : std::nullopt}};
    vornix_test::ProcessResult r = vornix_test::run_process(run);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
