// Program mode with a real program: Lua's interpreter, packed by the packer into a console
// and a GUI launcher, must behave through the launcher exactly as when run directly under
// Wine: the same standard output and error, what it read on standard input, and the same
// 32-bit exit status, for arguments with blanks, quotes, backslashes and non-ASCII text.
// (lua.c takes its arguments through the ANSI main, so characters outside the code page
// arrive as the system converts them, the same way in both runs.)
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;
using vornix_test::ProcessRun;

ProcessResult run_lua(const std::wstring& program, const std::wstring& folder, const std::vector<std::wstring>& arguments,
                      const std::string& input) {
  ProcessRun run;
  run.program = program;
  run.arguments = {L"args.lua"};
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}};
  run.working_directory = folder;  // the script is found there, relative: the folder passes
  run.input = input;
  return vornix_test::run_process(run);
}

TEST(RealProgram, LuaRunsThroughTheLauncherAsItRunsDirectly) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_lua_scratch_");
  vornix_test::write_file(scratch + L"\\args.lua", vornix_test::read_file(vornix_test::executable_directory() + L"\\args.lua"));
  vornix_test::write_file(scratch + L"\\canary.txt", "canary");
  const std::wstring lua = vornix_test::executable_directory() + L"\\lua.exe";
  const struct {
    std::vector<std::wstring> arguments;
    std::string input;
    DWORD status;
    const char* shown;  // a line that the direct run must print, so that no comparison passes empty
  } kCases[] = {
      {{L"0"}, "", 0, "count 1"},
      {{L"3", L"with blank", L"say \"hi\"", L"back\\slash", L"trailing\\", L"blank and trailing\\\\", L"",
        L"caf\u00e9", L"\u65e5\u672c"},
       "line one\r\nline two\n\"quoted\"\n",
       3, "arg[2]=\"with blank\""},
      {{L"-1"}, std::string(70000, 'x'), 0xFFFFFFFF, "stdin 70000 bytes"},
      {{L"70000", L"tab\there"}, "", 70000, "arg[2]=\"tab\\9here\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(vornix_test::narrow(c.arguments[0]));
    const ProcessResult direct = run_lua(lua, scratch, c.arguments, c.input);
    EXPECT_EQ(direct.exit_code, c.status);
    EXPECT_NE(direct.out.find(c.shown), std::string::npos) << direct.out;
    EXPECT_EQ(direct.err, "to stderr\r\n");
    for (const char* name : {"lua_onefile", "lua_onefile_gui"}) {
      SCOPED_TRACE(name);
      const ProcessResult packed =
          run_lua(vornix_test::executable_directory() + L"\\" + vornix_test::widen(name) + L".exe", scratch, c.arguments,
                  c.input);
      EXPECT_FALSE(packed.timed_out);
      EXPECT_EQ(packed.exit_code, direct.exit_code);
      EXPECT_EQ(packed.out, direct.out);
      EXPECT_EQ(packed.err, direct.err);
      EXPECT_TRUE(vornix_test::temp_entries_with_prefix(L"onefile_" + std::to_wstring(packed.process_id) + L"_").empty())
          << "the extraction folder is removed";
    }
  }
  EXPECT_EQ(vornix_test::read_file(scratch + L"\\canary.txt"), "canary");
  vornix_test::remove_tree(scratch);  // made above by this run
}

}  // namespace
