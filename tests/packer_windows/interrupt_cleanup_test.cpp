// The Windows packer interrupted by Ctrl+C, Ctrl+Break or a closing console, logoff or
// shutdown: the run's temporary file and folder are removed and the process ends with 130 or
// 143, in a real process on real files (interrupt_probe.cpp, which delivers the event at the
// call: Wine 8 reaches no console handler). The folder holds a canary that must survive.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "process_runner.h"

namespace {

TEST(WindowsPackerInterrupt, AConsoleEventRemovesTheRunsTemporaryPathsAndEndsWithItsStatus) {
  static const struct {
    DWORD event;
    const char* label;
    DWORD status;
  } kCases[] = {
      {CTRL_C_EVENT, "Ctrl+C", 130},
      {CTRL_BREAK_EVENT, "Ctrl+Break", 130},
      {CTRL_CLOSE_EVENT, "closing console", 143},
      {CTRL_LOGOFF_EVENT, "logoff", 143},
      {CTRL_SHUTDOWN_EVENT, "shutdown", 143},
      // Not an event the packer handles: the run goes on, and its paths go when it ends.
      {3, "event 3", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::wstring folder = vornix_test::make_temp_directory(L"vornix_interrupt_");
    vornix_test::write_file(folder + L"\\canary.txt", "canary");
    vornix_test::ProcessRun run;
    run.program = vornix_test::executable_directory() + L"\\interrupt_probe.exe";
    run.arguments = {folder, std::to_wstring(c.event)};
    run.working_directory = folder;
    const vornix_test::ProcessResult r = vornix_test::run_process(run);
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.status == 0 ? "declined\r\n" : "");
    EXPECT_FALSE(vornix_test::path_exists(folder + L"\\payload.partial"));
    EXPECT_FALSE(vornix_test::path_exists(folder + L"\\work"));
    EXPECT_EQ(vornix_test::read_file(folder + L"\\canary.txt"), "canary");
    vornix_test::remove_tree(folder);  // made above by this run
  }
}

}  // namespace
