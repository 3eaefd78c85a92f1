// The launcher built with --console, as a console starts it: under Wine, in a console of its
// own, with real processes. Each run has a scratch current directory holding canary files,
// which must come through untouched.
//
// What Wine 8 lets a test see of a console (measured): a process started with
// CREATE_NEW_CONSOLE gets a console that others can attach to and whose process list is
// right, but its input and screen buffers cannot be opened (CONIN$ and CONOUT$ give handles
// that every console call refuses with ERROR_INVALID_HANDLE), so the text on the screen
// cannot be read back and no key can be typed into it; GenerateConsoleCtrlEvent to a process
// group fails with ERROR_INVALID_HANDLE, and to the whole console returns success but reaches
// no handler. The console-event test therefore skips under Wine, saying so; the handler's
// effect is tested in-process by launcher_unit_test (Cleanup.*), on the same code.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture_report.h"
#include "process_runner.h"

namespace {

using vornix_test::Hold;
using vornix_test::ProcessResult;
using vornix_test::ProcessRun;

constexpr DWORD kStatusControlCExit = 0xC000013A;

std::wstring launcher(const char* name) { return vornix_test::placed_executable(name); }

bool extraction_directory_left(DWORD parent_id) {
  return !vornix_test::temp_entries_with_prefix(L"onefile_" + std::to_wstring(parent_id) + L"_").empty();
}

class ConsoleLauncher : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = vornix_test::make_temp_directory(L"vornix_console_scratch_");
    for (const wchar_t* canary : kCanaries) vornix_test::write_file(scratch_ + L"\\" + canary, "canary");
  }
  void TearDown() override {
    for (const wchar_t* canary : kCanaries) {
      EXPECT_TRUE(vornix_test::path_exists(scratch_ + L"\\" + canary)) << vornix_test::narrow(canary);
      if (vornix_test::path_exists(scratch_ + L"\\" + canary)) {
        EXPECT_EQ(vornix_test::read_file(scratch_ + L"\\" + canary), "canary");
      }
    }
    // Made by SetUp under this run's own prefix, so it is this run's to delete.
    if (scratch_.find(L"\\vornix_console_scratch_") != std::wstring::npos) vornix_test::remove_tree(scratch_);
  }

  ProcessRun console_run(std::vector<std::wstring> arguments, const char* name = "launcher_console") const {
    ProcessRun run;
    run.program = launcher(name);
    run.arguments = std::move(arguments);
    run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
    run.working_directory = scratch_;
    return run;
  }

  static constexpr const wchar_t* kCanaries[] = {L"canary.txt", L"canary.dll"};
  // Console launchers around the fixture application as a library and as a program.
  static constexpr const char* kLaunchers[] = {"launcher_console", "launcher_program_console"};
  std::wstring scratch_;
};

// The processes attached to the console of `process`, seen by attaching to it for a moment.
std::vector<DWORD> console_processes_of(DWORD process) {
  FreeConsole();
  std::vector<DWORD> processes(16);
  if (!AttachConsole(process)) return {};
  processes.resize(GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())));
  FreeConsole();
  processes.erase(std::remove(processes.begin(), processes.end(), GetCurrentProcessId()), processes.end());
  return processes;
}

TEST_F(ConsoleLauncher, RunsEndToEndOnInheritedHandles) {
  struct Case {
    std::vector<std::wstring> arguments;
    DWORD status;
    const char* output;  // a line of standard output
  };
  std::vector<Case> cases = {
      {{L"report", L"one two"}, 0, "argv[2]=one two\r\n"},
      {{L"report"}, 0, "file hello.txt "},
  };
  for (const vornix_test::Ending& ending : vornix_test::kEndings) cases.push_back({ending.arguments, ending.status, ""});
  for (const char* name : kLaunchers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + vornix_test::narrow(c.arguments[0]) + " " + std::to_string(c.status));
      const ProcessResult r = vornix_test::run_process(console_run(c.arguments, name));
      EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
      EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(extraction_directory_left(r.process_id));
    }
  }
}

TEST_F(ConsoleLauncher, ApplicationSharesTheParentsConsoleWhichTheParentKeepsUntilItEnds) {
  for (const char* name : kLaunchers) {
    SCOPED_TRACE(name);
    Hold hold;
    ProcessRun run = console_run({L"hold", hold.name}, name);
    run.handles = vornix_test::StandardHandles::kConsole;
    run.creation_flags = CREATE_NEW_CONSOLE;
    std::vector<DWORD> sharing;
    bool parent_ran_while_application_held = false;
    run.while_running = [&](const PROCESS_INFORMATION& parent) {
      ASSERT_EQ(WaitForSingleObject(hold.ready, 30000), WAIT_OBJECT_0) << "the application never started";
      sharing = console_processes_of(parent.dwProcessId);
      parent_ran_while_application_held = WaitForSingleObject(parent.hProcess, 0) == WAIT_TIMEOUT;
      SetEvent(hold.go);
    };
    const ProcessResult r = vornix_test::run_process(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_TRUE(parent_ran_while_application_held);
    // The parent and its child, the application, on one console: the child's standard handles
    // are the parent's, which are that console's.
    ASSERT_EQ(sharing.size(), 2u);
    EXPECT_NE(std::find(sharing.begin(), sharing.end(), r.process_id), sharing.end());
    EXPECT_FALSE(extraction_directory_left(r.process_id));
  }
}

TEST_F(ConsoleLauncher, CtrlCAndCtrlBreakReachTheParentWhichCleansUp) {
  static const struct {
    const char* label;
    DWORD event;
    bool own_group;  // the launcher leads a process group of its own, as `start /b` does
  } kCases[] = {
      {"Ctrl+Break to the launcher's group", CTRL_BREAK_EVENT, true},
      {"Ctrl+C to the whole console", CTRL_C_EVENT, false},
  };
  std::string undelivered;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    Hold hold;
    ProcessRun run = console_run({L"hold", hold.name});
    run.handles = vornix_test::StandardHandles::kConsole;
    run.creation_flags = CREATE_NEW_CONSOLE | (c.own_group ? CREATE_NEW_PROCESS_GROUP : 0);
    bool delivered = false;
    run.while_running = [&](const PROCESS_INFORMATION& parent) {
      ASSERT_EQ(WaitForSingleObject(hold.ready, 30000), WAIT_OBJECT_0) << "the application never started";
      FreeConsole();
      ASSERT_TRUE(AttachConsole(parent.dwProcessId));
      SetConsoleCtrlHandler(nullptr, TRUE);  // this test ignores the Ctrl+C it sends
      const BOOL sent = GenerateConsoleCtrlEvent(c.event, c.own_group ? parent.dwProcessId : 0);
      FreeConsole();
      // Delivered, the event ends the application and the parent at once; the wait only
      // tells a system that did not deliver it from one that did.
      delivered = sent && WaitForSingleObject(parent.hProcess, 15000) == WAIT_OBJECT_0;
      if (!delivered) SetEvent(hold.go);
    };
    const ProcessResult r = vornix_test::run_process(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(extraction_directory_left(r.process_id));
    if (!delivered) {
      undelivered += std::string(undelivered.empty() ? "" : "; ") + c.label;
      continue;
    }
    EXPECT_EQ(r.exit_code, kStatusControlCExit) << "ended by the default handler after the clean-up";
  }
  if (!undelivered.empty()) {
    GTEST_SKIP() << "this system delivered no console control event (" << undelivered
                 << "): Wine 8 does not; the handler's effect is tested in-process by Cleanup.*";
  }
}

}  // namespace
