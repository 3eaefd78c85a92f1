// The command line as a user meets it: exit statuses, usage errors and help.
#include <gtest/gtest.h>

#include "support.h"

namespace vornix::test {
namespace {

TEST(CommandLine, UsageErrorsExitWithStatus1) {
  const struct {
    std::vector<std::string> args;
    const char* expected;  // a fragment of standard error
  } cases[] = {
      {{}, "no command given"},
      {{"unpack", "x"}, "unknown command 'unpack'"},
      {{"pack", "app.dll", "in"}, "pack needs the output file"},
      {{"pack", "-o", "out.wuz"}, "pack needs the application library"},
      {{"pack", "app.dll", "-o"}, "option '-o' needs a value"},
      {{"pack", "app.dll", "-o", "x", "--level", "0"}, "--level needs a whole number from 1 to 22"},
      {{"pack", "app.dll", "-o", "x", "--level=fast"}, "not 'fast'"},
      {{"pack", "app.dll", "-o", "x", "--window-log", "28"}, "from 10 to 27"},
      {{"pack", "app.dll", "-o", "x", "--threads", "0"}, "--threads needs a whole number from 1"},
      {{"pack", "app.dll", "-o", "x", "--fast"}, "unknown option '--fast'"},
      {{"verify"}, "verify needs exactly one file"},
      {{"list", "a.wuz", "b.wuz"}, "list needs exactly one file"},
      {{"info"}, "info needs exactly one file"},
      {{"extract", "a.wuz"}, "extract needs a file and a folder"},
      {{"build", "-o", "x.exe"}, "build needs the application library (or --payload PAYLOAD)"},
      {{"build", "app.dll", "--payload", "p.wuz", "-o", "x.exe"}, "either APP [INPUT...] or --payload"},
      {{"build", "app.dll"}, "build needs the output file"},
      {{"build", "app.dll", "-o", "x.exe", "--declared-length", "9"}, "--declared-length applies only with --payload"},
      {{"build", "--payload", "p.wuz", "-o", "x.exe", "--declared-length", "-1"}, "needs a byte count, not '-1'"},
      {{"build", "--payload", "p.wuz", "-o", "x.exe", "--level", "3"}, "--level applies only when packing"},
      {{"pack", "app.dll", "-o", "a.wuz", "--output=b.wuz"}, "option '--output' given twice"},
      {{"build", "app.dll", "-o", "a.exe", "--company", "A", "--company", "B"}, "option '--company' given twice"},
  };
  for (const auto& c : cases) {
    const RunResult result = run_tool(c.args);
    SCOPED_TRACE(result.err);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.expected), std::string::npos);
    EXPECT_NE(result.err.find("--help' for usage."), std::string::npos);
    EXPECT_EQ(result.out, "");
  }
}

TEST(CommandLine, HelpForTheToolAndEachCommand) {
  const struct {
    std::vector<std::string> args;
    const char* usage;
  } cases[] = {
      {{"--help"}, "Usage: vornix-onefile COMMAND"},
      {{"pack", "--help"}, "Usage: vornix-onefile pack APP [INPUT...] -o OUTPUT"},
      {{"build", "--help"}, "Usage: vornix-onefile build APP [INPUT...] -o OUTPUT"},
      {{"list", "-h"}, "Usage: vornix-onefile list FILE"},
      {{"verify", "--help"}, "Usage: vornix-onefile verify FILE"},
      {{"extract", "--help"}, "Usage: vornix-onefile extract FILE FOLDER"},
      {{"info", "--help"}, "Usage: vornix-onefile info FILE"},
  };
  for (const auto& c : cases) {
    const RunResult result = run_tool(c.args);
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.rfind(c.usage, 0), 0u) << result.out;
    EXPECT_NE(result.out.find("Exit status"), std::string::npos);
  }
}

// The packer's version is the project's (CMakeLists.txt); the formats are those that
// build writes and that verify names.
TEST(CommandLine, VersionNamesThePackerAndTheFormatsItWrites) {
  for (const char* option : {"--version", "-V"}) {
    SCOPED_TRACE(option);
    const RunResult result = run_tool({option});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "vornix-onefile " VORNIX_TEST_PROJECT_VERSION "\n"
                          "writes kit format 1, payload locator 1, container 1\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST(CommandLine, UnreadablePayloadExitsWithStatus2) {
  TempDir dir;
  for (const char* command : {"list", "verify", "info"}) {
    const RunResult result = run_tool({command, (dir / "missing.wuz").string()});
    EXPECT_EQ(result.exit_code, 2) << command;
    EXPECT_NE(result.err.find("missing.wuz: cannot be read"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace vornix::test
