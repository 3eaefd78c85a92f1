// The endings seen from outside: real processes, their 32-bit exit status and streams.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "diagnostics/fatal.h"
#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;

ProcessResult run_probe(std::vector<std::wstring> arguments,
                        vornix_test::StandardHandles handles = vornix_test::StandardHandles::kFiles) {
  vornix_test::ProcessRun run;
  run.program = vornix_test::executable_directory() + L"\\diagnostics_probe.exe";
  run.arguments = std::move(arguments);
  run.handles = handles;
  return vornix_test::run_process(run);
}

// The system's English text for a code, with its line break removed, as the line shows it.
std::string system_text(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, code, 0x409, (LPSTR)&text, 0, nullptr);
  if (n == 0) return SYSTEM_ERROR_NO_TEXT;
  std::string s(text, n);
  LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

TEST(Fatal, FixedMessageGoesToStandardOutputWithStatusTwo) {
  ProcessResult r = run_probe({L"error", L"Error, DLL entry point not found."});
  EXPECT_EQ(r.exit_code, 2u);
  // Buffered output is flushed by the exit, and text mode writes CR LF.
  EXPECT_EQ(r.out, "pending\r\nError, DLL entry point not found.\r\n");
  EXPECT_EQ(r.err, "");
}

TEST(Fatal, SystemErrorLineGoesToStandardErrorWithStatusTwo) {
  static const struct {
    const wchar_t* code_argument;
    const char* code_text;
    DWORD code;
  } kCases[] = {
      {L"2", "2", ERROR_FILE_NOT_FOUND},
      {L"193", "193", ERROR_BAD_EXE_FORMAT},
      {L"0x80070005", "-2147024891", 0x80070005},  // prints as a signed 32-bit number
      {L"0x20001234", "536875572", 0x20001234},     // no system text for this one
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code_text);
    ProcessResult r = run_probe({L"system", c.code_argument});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "pending\r\n");
    std::string text = system_text(c.code);
    EXPECT_EQ(r.err, "Error, load DLL. ([Error " + std::string(c.code_text) + "] " + text + ")\r\n");
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
  EXPECT_EQ(system_text(0x20001234), SYSTEM_ERROR_NO_TEXT);
}

TEST(Fatal, OpenErrorNamesThePath) {
  ProcessResult r = run_probe({L"open", L"C:\\users\\x\\Temp\\onefile_1_2_3\\lib\\a b.dll"});
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err, "Error, failed to open 'C:\\users\\x\\Temp\\onefile_1_2_3\\lib\\a b.dll' for writing.\r\n");
}

TEST(Fatal, ExpandErrorPrintsThenAbortsWithoutFlushing) {
  ProcessResult r = run_probe({L"expand", L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"});
  EXPECT_EQ(r.exit_code, 0xC0000409u);
  EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n");
  EXPECT_EQ(r.out, "") << "abort flushes nothing";
}

TEST(Fatal, AbortEndsThroughFailFastSilently) {
  ASSERT_TRUE(IsProcessorFeaturePresent(23 /* PF_FASTFAIL_AVAILABLE */));
  ProcessResult r = run_probe({L"abort"});
  EXPECT_EQ(r.exit_code, 0xC0000409u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Fatal, AbortWithoutFailFastEndsWithThree) {
  // Only the status is ours to check: Wine's unhandled-exception filter may start its
  // debugger, which reports the crash on the inherited standard output.
  ProcessResult r = run_probe({L"abort_filter"});
  EXPECT_EQ(r.exit_code, 3u);
}

TEST(Fatal, WithoutStandardHandlesTheStatusIsTheSame) {
  EXPECT_EQ(run_probe({L"error", L"Error, load DLL."}, vornix_test::StandardHandles::kNone).exit_code, 2u);
  EXPECT_EQ(run_probe({L"system", L"5"}, vornix_test::StandardHandles::kNone).exit_code, 2u);
  EXPECT_EQ(run_probe({L"abort"}, vornix_test::StandardHandles::kNone).exit_code, 0xC0000409u);
}

}  // namespace
