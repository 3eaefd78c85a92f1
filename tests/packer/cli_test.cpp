// The command line as a user meets it: exit statuses, usage errors and help.
#include <gtest/gtest.h>

#include <sstream>

#include "packer/command_dispatch.h"
#include "resources/failure.h"
#include "support.h"

namespace vornix::test {
namespace {

// None of the files named in these rows is created here, so a row passes only when the arguments
// themselves are rejected. Getting as far as opening a missing file would give status 2 instead of
// 1.
TEST(CommandLine, UsageErrorsExitWithStatus1) {
  const struct {
    // These are the arguments after the program name, so the empty list in the first row stands
    // for the tool run bare.
    std::vector<std::string> args;
    // Numeric rows sit just outside the limits: level 0 is one below 1, window log 28 is one above
    // 27. The repeated output row mixes -o with --output=, so both spellings must count as one
    // option, and the message names the spelling that came second.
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
    // The trace text is the tool's own error output, so it can be set only after the run. It is
    // then attached to whichever expectation below fails.
    SCOPED_TRACE(result.err);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.expected), std::string::npos);
    // The hint names the command when one was recognised, as in 'vornix-onefile pack --help', and
    // leaves it out otherwise. Only the tail shared by both forms is looked for.
    EXPECT_NE(result.err.find("--help' for usage."), std::string::npos);
    EXPECT_EQ(result.out, "");
  }
}

// Asking for help counts as success even where required arguments are absent: pack --help gives
// neither library nor output, yet must end with status 0. Help therefore has to take precedence
// over the missing-argument errors tested above.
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
    // With a start position of 0, rfind can match only at index 0, which makes this a test that
    // the output begins with the usage line. A single blank line before it would already give
    // npos.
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
    // The macro must expand to a string literal, because it is joined to its neighbours at compile
    // time. A new project version arrives through it, while a changed format number has to be
    // edited here by hand.
    EXPECT_EQ(result.out, "vornix-onefile " VORNIX_TEST_PROJECT_VERSION "\n"
                          "writes kit format 1, payload locator 1, container 1\n");
    EXPECT_EQ(result.err, "");
  }
}

// The command line is well formed in each case, so the failure belongs to the input and gives
// status 2 rather than 1.
TEST(CommandLine, UnreadablePayloadExitsWithStatus2) {
  TempDir dir;
  for (const char* command : {"list", "verify", "info"}) {
    const RunResult result = run_tool({command, (dir / "missing.wuz").string()});
    EXPECT_EQ(result.exit_code, 2) << command;
    EXPECT_NE(result.err.find("missing.wuz: cannot be read"), std::string::npos) << result.err;
  }
}

// One failure of each origin, as the real tool reports it: the whole of standard error and
// the exit status of its kind (usage 1, input 2), whichever layer met it (the option parser,
// the settings check of the resources library, the file layer, the PE reader under a kit).
TEST(CommandLine, FailuresEndWithTheMessageAndStatusOfTheirKind) {
  TempDir dir;
  // Three bytes are enough: the rows that pass this file expect the version, icon or kit to be
  // reported, so those complaints must come before any about the payload's content.
  write_file(dir / "p.wuz", "WUZ");
  write_file(dir / "app.dll", test_library());
  // The kit description names an image that exists but starts with "no" instead of "MZ". The last
  // row thus gets past the description and fails in the image check.
  write_file(dir / "kit/kit.txt", "image=img.exe\n");
  write_file(dir / "kit/img.exe", "no image");
  // The folder exists but holds no kit.txt, which separates "not a kit" from a broken kit.
  write_file(dir / "not-a-kit/readme.txt", "x");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // with the folder of this run as <dir>
  } cases[] = {
      {{"unpack"}, 1, "vornix-onefile: unknown command 'unpack'\nRun 'vornix-onefile --help' for usage.\n"},
      {{"pack", "app.dll", "-o", "x", "--fast"}, 1,
       "vornix-onefile: unknown option '--fast'\nRun 'vornix-onefile pack --help' for usage.\n"},
      {{"build", "--payload", "<dir>/p.wuz", "-o", "<dir>/a.exe", "--version", "1.x"}, 1,
       "vornix-onefile: version \"1.x\": part 2 \"x\" is not a decimal number\n"
       "Run 'vornix-onefile build --help' for usage.\n"},
      {{"list", "<dir>/missing.wuz"}, 2,
       "vornix-onefile: <dir>/missing.wuz: cannot be read: No such file or directory\n"},
      {{"build", "--payload", "<dir>/p.wuz", "-o", "<dir>/a.exe", "--kit", "<dir>/kit", "--icon", "<dir>/x.png"}, 2,
       "vornix-onefile: <dir>/x.png: cannot be opened for reading: No such file or directory\n"},
      // One of several PNGs, read by the packer for the resources library, which opens no file.
      {{"build", "--payload", "<dir>/p.wuz", "-o", "<dir>/a.exe", "--kit", "<dir>/kit", "--icon",
        DEFAULT_ICONS_DIR "/icon-16.png", "--icon", "<dir>/icon-24.png"}, 2,
       "vornix-onefile: <dir>/icon-24.png: cannot be opened for reading: No such file or directory\n"},
      {{"build", "--payload", "<dir>/p.wuz", "-o", "<dir>/a.exe", "--kit", "<dir>/not-a-kit"}, 2,
       "vornix-onefile: <dir>/not-a-kit/kit.txt: cannot be read; is this a launcher kit? (build the Windows "
       "side, or give --kit DIR)\n"},
      {{"build", "<dir>/app.dll", "-o", "<dir>/a.exe", "--kit", "<dir>/kit"}, 2,
       "vornix-onefile: <dir>/kit/img.exe: is not a launcher image: not a Windows executable (no MZ signature "
       "at its start)\n"},
  };
  const auto in_dir = [&](std::string text) {
    // Each pass searches from the start and replaces the five characters of <dir>, so "<dir>/kit"
    // under /tmp/a becomes "/tmp/a/kit". The loop ends only because the folder's path does not
    // itself contain <dir>.
    for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir.path().string());
    return text;
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(in_dir(arg));
    const RunResult result = run_tool(args);
    // Calling front and back requires every row to have at least one argument.
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    EXPECT_EQ(result.exit_code, c.status);
    // The expected text goes through the same substitution as the arguments, and the comparison is
    // exact, so an additional line or a changed line order fails.
    EXPECT_EQ(result.err, in_dir(c.err));
    EXPECT_EQ(result.out, "");
  }
}

// No input makes the packer break a rule of its own, so its report is checked at the call
// that every command's failure ends in: the kind alone decides the status and the lines.
TEST(CommandLine, EachKindOfFailureGetsItsStatusAndLines) {
  const struct {
    Failure failure;
    // Only a usage failure puts the command into its output, inside the help hint. The input and
    // internal rows pass "build" too, and their expected lines do not mention it.
    const char* command;
    int status;
    const char* err;
  } cases[] = {
      {Failure(Failure::usage, "option '--output' given twice"), "pack", 1,
       "vornix-onefile: option '--output' given twice\nRun 'vornix-onefile pack --help' for usage.\n"},
      {Failure(Failure::usage, "no command given"), "", 1,
       "vornix-onefile: no command given\nRun 'vornix-onefile --help' for usage.\n"},
      {Failure(Failure::input, "a.png", "is 8-bit RGB"), "build", 2, "vornix-onefile: a.png: is 8-bit RGB\n"},
      {Failure(Failure::internal, "a section name has at most 8 bytes"), "build", 3,
       "vornix-onefile: a section name has at most 8 bytes\n"
       "vornix-onefile: this is a fault of vornix-onefile, not of what it was given; please report it with the "
       "command that showed it\n"},
  };
  for (const auto& c : cases) {
    // Fresh streams for each row keep the text of one report out of the next comparison.
    std::ostringstream out, err;
    packer::Console console{out, err, false};
    SCOPED_TRACE(c.failure.what());
    // The status comes back as a return value instead of ending the process, which lets one test
    // go through all the kinds.
    EXPECT_EQ(packer::report_failure(c.failure, c.command, console), c.status);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace vornix::test
