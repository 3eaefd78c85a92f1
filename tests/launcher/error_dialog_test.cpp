// A launcher built with --error-dialog that fails with no standard stream to say so on (as
// started from the desktop: STARTF_USESTDHANDLES with null handles) shows its message in
// one message box; with standard handles, or built without the option, it shows none. Real
// launchers, parent and child, with their 32-bit exit status.
//
// Wine cannot show a box headless, and with the prefix's display driver a box would wait for
// a click: the driver runs each launcher as its debugger and records every MessageBoxW call
// of the launcher's processes at the function's first instruction (a breakpoint written
// there once user32 is loaded), returning IDOK without running it. The import slot that the
// in-process tests patch (diagnostics_probe) is out of reach in a built launcher, which
// carries no symbols; the breakpoint sees the same call, made through the slot. The
// debugger also sees which libraries each process loads.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;
using vornix_test::ProcessRun;
using vornix_test::StandardHandles;

struct MessageBoxCall {
  DWORD process_id;
  ULONG_PTR owner;
  std::string text;   // UTF-8
  std::string title;  // UTF-8
  DWORD type;
};

struct DebuggedRun {
  ProcessResult result;
  // The processes of the launcher's file, in the order they started: the parent first. (Wine
  // may start its explorer.exe from a process that uses user32, which is no concern here.)
  std::vector<DWORD> process_ids;
  std::map<DWORD, std::vector<std::string>> libraries;  // export names, lower case
  std::vector<MessageBoxCall> boxes;
};

template <typename T>
bool read_remote(HANDLE process, ULONG_PTR address, T* value) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, reinterpret_cast<void*>(address), value, sizeof *value, &got) &&
         got == sizeof *value;
}

std::wstring read_remote_wide(HANDLE process, ULONG_PTR address) {
  std::wstring text;
  for (wchar_t unit = 0; address != 0 && text.size() < 65536 && read_remote(process, address, &unit) && unit != 0;
       address += sizeof unit) {
    text.push_back(unit);
  }
  return text;
}

// The name a library's export directory gives itself, such as "user32.dll".
std::string export_name(HANDLE process, ULONG_PTR base) {
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS64 nt;
  IMAGE_EXPORT_DIRECTORY exports;
  if (!read_remote(process, base, &dos) || !read_remote(process, base + dos.e_lfanew, &nt)) return "";
  const IMAGE_DATA_DIRECTORY& directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0 || !read_remote(process, base + directory.VirtualAddress, &exports)) return "";
  std::string name;
  char c = 0;
  for (ULONG_PTR at = base + exports.Name; name.size() < 260 && read_remote(process, at, &c) && c != 0; ++at) {
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return name;
}

// Records the call at the breakpoint and returns to the caller as MessageBoxW would after a
// click on OK.
void answer_message_box(const DEBUG_EVENT& event, HANDLE process, DebuggedRun& run) {
  HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId);
  ASSERT_NE(thread, nullptr);
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_FULL;
  ASSERT_TRUE(GetThreadContext(thread, &context));
  run.boxes.push_back({event.dwProcessId, static_cast<ULONG_PTR>(context.Rcx),
                       vornix_test::narrow(read_remote_wide(process, context.Rdx)),
                       vornix_test::narrow(read_remote_wide(process, context.R8)), static_cast<DWORD>(context.R9)});
  DWORD64 return_address = 0;
  ASSERT_TRUE(read_remote(process, context.Rsp, &return_address));
  context.Rip = return_address;
  context.Rsp += sizeof return_address;
  context.Rax = IDOK;
  ASSERT_TRUE(SetThreadContext(thread, &context));
  CloseHandle(thread);
}

// The debugger's loop, on the thread that created the launcher, until the launcher ends or
// the run's time is up.
void debug_until_exit(const PROCESS_INFORMATION& launcher, DWORD timeout_ms, DebuggedRun& run) {
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  const ULONG_PTR box_offset = reinterpret_cast<ULONG_PTR>(GetProcAddress(user32, "MessageBoxW")) -
                               reinterpret_cast<ULONG_PTR>(user32);
  std::map<DWORD, HANDLE> processes;  // the debugger's handles, which the system closes
  std::map<DWORD, ULONG_PTR> breakpoints;
  std::wstring launcher_image;
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (bool ended = false; !ended;) {
    const ULONGLONG now = GetTickCount64();
    DEBUG_EVENT event;
    if (now >= deadline || !WaitForDebugEvent(&event, static_cast<DWORD>(deadline - now))) return;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT: {
        processes[event.dwProcessId] = event.u.CreateProcessInfo.hProcess;
        wchar_t path[4096] = L"";
        if (event.u.CreateProcessInfo.hFile) {
          GetFinalPathNameByHandleW(event.u.CreateProcessInfo.hFile, path, 4096, 0);
          CloseHandle(event.u.CreateProcessInfo.hFile);
        }
        if (event.dwProcessId == launcher.dwProcessId) launcher_image = path;
        if (launcher_image == path) run.process_ids.push_back(event.dwProcessId);
        break;
      }
      case LOAD_DLL_DEBUG_EVENT: {
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        HANDLE process = processes[event.dwProcessId];
        const auto base = reinterpret_cast<ULONG_PTR>(event.u.LoadDll.lpBaseOfDll);
        const std::string name = export_name(process, base);
        run.libraries[event.dwProcessId].push_back(name);
        if (name == "user32.dll") {
          const unsigned char breakpoint = 0xCC;
          const ULONG_PTR address = base + box_offset;
          SIZE_T written = 0;
          EXPECT_TRUE(WriteProcessMemory(process, reinterpret_cast<void*>(address), &breakpoint, 1, &written));
          FlushInstructionCache(process, reinterpret_cast<void*>(address), 1);
          breakpoints[event.dwProcessId] = address;
        }
        break;
      }
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        const auto breakpoint = breakpoints.find(event.dwProcessId);
        if (record.ExceptionCode == EXCEPTION_BREAKPOINT && breakpoint != breakpoints.end() &&
            reinterpret_cast<ULONG_PTR>(record.ExceptionAddress) == breakpoint->second) {
          answer_message_box(event, processes[event.dwProcessId], run);
        } else if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;  // the process's own, as without a debugger
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        ended = event.dwProcessId == launcher.dwProcessId;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

DebuggedRun run_debugged(ProcessRun run) {
  DebuggedRun debugged;
  run.creation_flags |= DEBUG_PROCESS;  // and every process it starts
  run.while_running = [&](const PROCESS_INFORMATION& launcher) {
    debug_until_exit(launcher, run.timeout_ms, debugged);
  };
  debugged.result = vornix_test::run_process(run);
  return debugged;
}

// A copy of a launcher whose payload's Zstandard frame has lost its magic: the parent reads
// the payload's own magic, then cannot decode what follows.
std::wstring damaged_copy(const std::wstring& launcher, const std::wstring& folder) {
  std::string bytes = vornix_test::read_file(launcher);
  const std::string header = "VornixOnefilePld";
  std::size_t at = bytes.rfind(header);
  while (at != std::string::npos && bytes.compare(at + 24, 3, "WUZ") != 0) at = bytes.rfind(header, at - 1);
  EXPECT_NE(at, std::string::npos) << "a payload header in " << vornix_test::narrow(launcher);
  if (at == std::string::npos) return launcher;
  EXPECT_EQ(bytes.substr(at + 27, 4), "\x28\xB5\x2F\xFD") << "a Zstandard frame after the magic";
  bytes.replace(at + 27, 4, "XXXX");
  const std::wstring copy = folder + launcher.substr(launcher.rfind(L'\\'));
  vornix_test::write_file(copy, bytes);
  return copy;
}

enum class Shown { kNothing, kByTheLauncher, kByItsChild };

// One way of failing (or not) for a pair of launchers that differ only in --error-dialog.
struct Start {
  const char* label;
  const char* with_dialog;  // built with --error-dialog, product "Dialog Fixture"
  const char* without;      // built without, from a payload as good for the case
  std::vector<std::wstring> arguments;
  bool damaged;          // run a copy whose payload cannot be decoded
  bool temp_is_a_file;   // %TEMP% names a file: no extraction folder can be made
  DWORD status;
  std::string out, err;  // today's text on each stream, with handles
  Shown shown;
};

class ErrorDialog : public testing::Test {
 protected:
  void SetUp() override { scratch_ = vornix_test::make_temp_directory(L"vornix_dialog_"); }
  void TearDown() override {
    EXPECT_EQ(canaries_.damage(), "");
    vornix_test::remove_tree(scratch_);  // made by SetUp for this case
  }

  // Each start, with and without the option, with and without standard handles.
  void check(const Start& start) {
    for (bool dialog : {true, false}) {
      for (StandardHandles handles : {StandardHandles::kNone, StandardHandles::kFiles}) {
        const bool no_handles = handles == StandardHandles::kNone;
        SCOPED_TRACE(std::string(start.label) + (dialog ? ", --error-dialog" : ", without the option") +
                     (no_handles ? ", no standard handles" : ", standard handles"));
        ProcessRun run;
        run.program = vornix_test::placed_executable(dialog ? start.with_dialog : start.without);
        if (start.damaged) run.program = damaged_copy(run.program, scratch_);
        run.arguments = start.arguments;
        run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
        if (start.temp_is_a_file) {
          const std::wstring file = canaries_.path() + L"\\canary_2.dat";
          run.environment.insert(run.environment.end(), {{L"TMP", file}, {L"TEMP", file}});
        }
        run.handles = handles;
        run.working_directory = canaries_.path();
        const DebuggedRun r = run_debugged(run);
        ASSERT_FALSE(r.result.timed_out);
        ASSERT_FALSE(r.process_ids.empty());
        EXPECT_EQ(r.process_ids[0], r.result.process_id);
        EXPECT_EQ(r.result.exit_code, start.status);
        if (!no_handles) {
          EXPECT_EQ(r.result.out, start.out);
          EXPECT_EQ(r.result.err, start.err);
        }
        if (dialog && no_handles && start.shown != Shown::kNothing) {
          ASSERT_EQ(r.boxes.size(), 1u) << "one box, from one process";
          const MessageBoxCall& box = r.boxes[0];
          EXPECT_EQ(box.text + "\r\n", start.out + start.err);
          EXPECT_EQ(box.title, "Dialog Fixture");
          EXPECT_EQ(box.type, static_cast<DWORD>(MB_OK | MB_ICONERROR));
          EXPECT_EQ(box.owner, 0u);
          if (start.shown == Shown::kByTheLauncher) {
            EXPECT_EQ(box.process_id, r.result.process_id);
          } else {
            ASSERT_EQ(r.process_ids.size(), 2u);
            EXPECT_EQ(box.process_id, r.process_ids[1]) << "the child that failed shows its own message";
          }
        } else {
          EXPECT_EQ(r.boxes.size(), 0u) << (r.boxes.empty() ? "" : r.boxes[0].text);
        }
        // A child loads user32 only to show a box (the parent does for its window anyway).
        const bool child_shows = dialog && no_handles && start.shown == Shown::kByItsChild;
        if (!child_shows && r.process_ids.size() > 1) {
          const std::vector<std::string>& loaded = r.libraries.at(r.process_ids[1]);
          EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "user32.dll"), 0);
          EXPECT_NE(std::count(loaded.begin(), loaded.end(), "kernel32.dll"), 0) << "the child's libraries are seen";
        }
      }
    }
  }

  vornix_test::CanaryDirectory canaries_;
  std::wstring scratch_;
};

TEST_F(ErrorDialog, TheLaunchersOwnFailureIsShownOnceWithoutStreams) {
  const Start kStarts[] = {
      {"a damaged payload", "launcher_dialog", "launcher_e2e", {L"report"}, true, false, 2,
       "Error, couldn't decode attached data.\r\n", "", Shown::kByTheLauncher},
      {"an extraction folder that cannot be made", "launcher_dialog", "launcher_e2e", {L"report"}, false, true, 2, "",
       "Error, couldn't create extraction directory. ([Error 3] Path not found.)\r\n", Shown::kByTheLauncher},
  };
  for (const Start& start : kStarts) check(start);
}

TEST_F(ErrorDialog, TheChildsFailureIsShownOnceByTheChild) {
  const Start kStarts[] = {
      {"an application without run_code", "launcher_dialog_no_entry_point", "launcher_no_entry_point", {L"report"},
       false, false, 2, "Error, DLL entry point not found.\r\n", "", Shown::kByItsChild},
      {"a run that succeeds", "launcher_dialog", "launcher_e2e", {L"exit", L"5"}, false, false, 5, "", "",
       Shown::kNothing},
  };
  for (const Start& start : kStarts) check(start);
}

}  // namespace
