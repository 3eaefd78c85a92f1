// The endings seen from outside: real processes, their 32-bit exit status and streams.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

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

// Each ending as a user meets it. The probe writes "pending" to standard output, unflushed,
// before it ends: buffered output is flushed by an exit, never by an abort. Text mode writes
// CR LF.
TEST(Fatal, EachEndingHasItsStatusAndStreams) {
  static const struct {
    std::vector<std::wstring> arguments;
    DWORD status;
    const char* out;
    const char* err;
  } kCases[] = {
      {{L"error", L"Error, DLL entry point not found."}, 2, "pending\r\nError, DLL entry point not found.\r\n", ""},
      {{L"open", L"C:\\users\\x\\Temp\\onefile_1_2_3\\lib\\a b.dll"}, 2, "pending\r\n",
       "Error, failed to open 'C:\\users\\x\\Temp\\onefile_1_2_3\\lib\\a b.dll' for writing.\r\n"},
      {{L"expand", L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"}, 0xC0000409, "",
       "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n"},
      // Fail-fast, which Wine offers (asserted below): silent.
      {{L"abort"}, 0xC0000409, "", ""},
  };
  ASSERT_TRUE(IsProcessorFeaturePresent(23 /* PF_FASTFAIL_AVAILABLE */));
  for (const auto& c : kCases) {
    SCOPED_TRACE(vornix_test::narrow(c.arguments[0]));
    const ProcessResult r = run_probe(c.arguments);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A thread that holds its reports prints the first of them only when it is released, as it
// was made, after what other threads printed meanwhile; dropped, it never appears. Once the
// thread stops holding, its reports print at once again. Two threads that hold at once keep
// one report each, printed in the order of their release.
TEST(Fatal, AHeldReportPrintsOnlyWhenReleased) {
  static const struct {
    const wchar_t* kind;
    const wchar_t* ending;
    const char* out;
    const char* err;
  } kCases[] = {
      {L"error", L"release",
       "pending\r\nError, from another thread.\r\nError, couldn't decode attached data.\r\nError, after holding.\r\n", ""},
      {L"error", L"drop", "pending\r\nError, from another thread.\r\nError, after holding.\r\n", ""},
      {L"system", L"release", "pending\r\nError, from another thread.\r\nError, after holding.\r\n",
       "Error, couldn't read attached data. ([Error 5] Access denied.)\r\n"},
      {L"system", L"drop", "pending\r\nError, from another thread.\r\nError, after holding.\r\n", ""},
      {L"open", L"release", "pending\r\nError, from another thread.\r\nError, after holding.\r\n",
       "Error, failed to open 'C:\\x\\a b.dll' for writing.\r\n"},
      {L"error", L"both",
       "pending\r\nError, couldn't decode attached data.\r\nError, from another thread.\r\n"
       "Error, after holding.\r\n",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(vornix_test::narrow(std::wstring(c.kind) + L" " + c.ending));
    const ProcessResult r = run_probe({L"held", c.kind, c.ending});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The system's English text, as Wine 8 gives it, written out here: a code the system has no
// text for says so, and the code prints as a signed 32-bit number.
TEST(Fatal, SystemErrorLineGoesToStandardErrorWithStatusTwo) {
  static const struct {
    const wchar_t* code;
    const char* err;
  } kCases[] = {
      {L"2", "Error, load DLL. ([Error 2] File not found.)\r\n"},
      {L"5", "Error, load DLL. ([Error 5] Access denied.)\r\n"},
      {L"112", "Error, load DLL. ([Error 112] Disk full.)\r\n"},
      {L"193", "Error, load DLL. ([Error 193] Bad EXE format for %1.)\r\n"},  // no inserts
      {L"0x80070005", "Error, load DLL. ([Error -2147024891] Access denied.)\r\n"},
      {L"0x20001234", "Error, load DLL. ([Error 536875572] no system text for this code)\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(vornix_test::narrow(c.code));
    const ProcessResult r = run_probe({L"system", c.code});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "pending\r\n");
    EXPECT_EQ(r.err, c.err);
  }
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

// A process that shows its failures in a message box (failure_dialog.h) shows one exactly when
// the stream of the message (standard output for a fixed message, standard error for the
// others) is not usable and the window station is visible; the stream gets the message
// either way, and the status is the ending's. The probe records MessageBoxW at its import
// slot: headless Wine cannot show a box, and with a display driver one would wait for a
// click. What GetStdHandle gives is set in the probe, since a handle of no file type or a
// stale one cannot be handed over by CreateProcessW; the C runtime goes on writing to the
// capture files.
TEST(Fatal, AFailureNoStreamShowsGoesToAMessageBox) {
  const std::string path = "C:\\users\\x\\Temp\\onefile_1\\caf\xc3\xa9.dll";  // UTF-8
  const std::string open_line = "Error, failed to open '" + path + "' for writing.";
  static const struct {
    const wchar_t* out;
    const wchar_t* err;
    const wchar_t* station;
    std::vector<std::wstring> ending;
    DWORD status;
    std::string boxed;  // the box's text; empty: no box
  } kCases[] = {
      // A fixed message goes to standard output: only that stream counts.
      {L"null", L"null", L"visible", {L"error", L"Error, DLL entry point not found."}, 2,
       "Error, DLL entry point not found."},
      {L"null", L"file", L"visible", {L"error", L"Error, DLL entry point not found."}, 2,
       "Error, DLL entry point not found."},
      {L"file", L"null", L"visible", {L"error", L"Error, DLL entry point not found."}, 2, ""},
      // The others go to standard error.
      {L"file", L"null", L"visible", {L"system", L"5"}, 2, "Error, load DLL. ([Error 5] Access denied.)"},
      {L"null", L"pipe", L"visible", {L"system", L"5"}, 2, ""},
      {L"file", L"file", L"visible", {L"system", L"5"}, 2, ""},
      // Handles that lead nowhere: INVALID_HANDLE_VALUE, one of no file type, a stale one.
      {L"invalid", L"invalid", L"visible", {L"error", L"Error, couldn't decode attached data."}, 2,
       "Error, couldn't decode attached data."},
      {L"event", L"event", L"visible", {L"system", L"112"}, 2, "Error, load DLL. ([Error 112] Disk full.)"},
      {L"closed", L"closed", L"visible", {L"error", L"Error, couldn't decode attached data."}, 2,
       "Error, couldn't decode attached data."},
      // A character device is a stream someone chose, even the one that drops everything.
      {L"nul", L"nul", L"visible", {L"error", L"Error, couldn't decode attached data."}, 2, ""},
      {L"pipe", L"nul", L"visible", {L"system", L"5"}, 2, ""},
      // The path in the box is the path's own text; the box has no line feed of the format.
      {L"file", L"null", L"visible", {L"open", vornix_test::widen(path)}, 2, open_line},
      {L"file", L"null", L"visible", {L"expand", L"{TEMP}\\x_{NOPE}"}, 0xC0000409,
       "Error, couldn't runtime expand spec '{TEMP}\\x_{NOPE}'."},
      // A window station no one sees (a service's): no box, which would wait for ever.
      {L"null", L"null", L"hidden", {L"error", L"Error, couldn't decode attached data."}, 2, ""},
      {L"null", L"null", L"hidden", {L"system", L"5"}, 2, ""},
  };
  for (const auto& c : kCases) {
    std::vector<std::wstring> arguments = {L"dialog", c.out, c.err, c.station};
    arguments.insert(arguments.end(), c.ending.begin(), c.ending.end());
    std::wstring label;
    for (const std::wstring& argument : arguments) label += argument + L" ";
    SCOPED_TRACE(vornix_test::narrow(label));
    const ProcessResult r = run_probe(arguments);
    EXPECT_EQ(r.exit_code, c.status);
    const std::string box = c.boxed.empty() ? ""
                                            : "MessageBoxW(0000000000000000, \"" + c.boxed +
                                                  "\", \"Probe \xc3\x89 Title\", 0x10)\r\n";
    if (c.ending[0] == L"error") {
      EXPECT_EQ(r.out, vornix_test::narrow(c.ending[1]) + "\r\n" + box);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, box);
      EXPECT_NE(r.err, "") << "the stream gets the message as ever";
    }
  }
}

}  // namespace
