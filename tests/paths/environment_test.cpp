// Environment access: empty means absent, the longest value comes back whole, names are
// limited to 39 characters, and what is set is seen by a process started afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "paths/environment.h"
#include "probe.h"

namespace {

using paths_test::run_probe;

std::wstring read_env(const char* name) {
  wchar_t* value = get_env(name);
  std::wstring text = value != nullptr ? value : L"(absent)";
  std::free(value);
  return text;
}

TEST(Environment, EmptyAndMissingValuesReadAsAbsent) {
  set_env("VORNIX_TEST_EMPTY", L"");
  EXPECT_EQ(get_env("VORNIX_TEST_EMPTY"), nullptr);
  EXPECT_EQ(get_env("VORNIX_TEST_NEVER_SET"), nullptr);
  unset_env("VORNIX_TEST_NEVER_SET");
  EXPECT_EQ(get_env("VORNIX_TEST_NEVER_SET"), nullptr);
  set_env("VORNIX_TEST_GONE", L"x");
  EXPECT_EQ(read_env("VORNIX_TEST_GONE"), L"x");
  unset_env("VORNIX_TEST_GONE");
  EXPECT_EQ(get_env("VORNIX_TEST_GONE"), nullptr);
}

TEST(Environment, EveryReadIsAFreshCopy) {
  set_env("VORNIX_TEST_COPIED", L"\u03a9 copied");
  wchar_t* first = get_env("VORNIX_TEST_COPIED");
  wchar_t* second = get_env("VORNIX_TEST_COPIED");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(std::wstring(first), L"\u03a9 copied");
  EXPECT_EQ(std::wstring(second), L"\u03a9 copied");
  std::free(first);
  std::free(second);
}

// Wine's SetEnvironmentVariableW keeps at most 32,766 characters of a value, so the
// longest value reaches the probe in the environment block it is started with.
TEST(Environment, LongestValueComesBackWhole) {
  std::wstring longest(32767, L'v');
  longest.back() = L'\u03a9';
  vornix_test::ProcessRun run = paths_test::probe_run({L"getenv", L"VORNIX_TEST_LONG"});
  run.environment = {{L"VORNIX_TEST_LONG", longest}};
  vornix_test::ProcessResult r = vornix_test::run_process(run);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out.size(), 32766u + 2 + 1);
  EXPECT_TRUE(r.out == vornix_test::narrow(longest) + "\n") << "the value comes back changed";
}

TEST(Environment, NamesHoldAtMostThirtyNineCharacters) {
  static const struct {
    size_t name_length;
    unsigned long status;
    const char* out;
  } kCases[] = {
      {39, 0, "value\n"},
      {40, paths_test::kAbortStatus, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name_length);
    vornix_test::ProcessResult r = run_probe({L"setenv", std::wstring(c.name_length, L'N'), L"value"});
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

// The runner hands the child a copy of this process's environment block as it stands,
// which is what a process started without a block of its own inherits.
TEST(Environment, ProcessStartedAfterwardsSeesTheChanges) {
  set_env("VORNIX_TEST_SET", L"\u03a9 value");
  set_env("VORNIX_TEST_REMOVED", L"x");
  unset_env("VORNIX_TEST_REMOVED");
  set_env("VORNIX_TEST_EMPTY", L"");
  EXPECT_EQ(run_probe({L"getenv", L"VORNIX_TEST_SET"}).out, "\xce\xa9 value\n");
  EXPECT_EQ(run_probe({L"getenv", L"VORNIX_TEST_REMOVED"}).out, "(absent)\n");
  EXPECT_EQ(run_probe({L"getenv", L"VORNIX_TEST_EMPTY"}).out, "(absent)\n");
}

}  // namespace
