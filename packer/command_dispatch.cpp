/*
 * Turns a command line into an exit status. run_cli looks the first argument up in a table of
 * names and functions, answers help and version requests itself, and otherwise passes the whole
 * argument list, name included, to the function found. Commands signal failure by throwing, and
 * the handlers around the call turn that into a message on the error stream and a status. Except
 * when memory runs out, this goes through report_failure, which maps the kind of a failure to its
 * status.
 */
#include "packer/command_dispatch.h"

#include <exception>
#include <new>
#include <string>

#include "format/container.h"
#include "format/payload_locator.h"
#include "format/settings_block.h"
#include "packer/command_support.h"

namespace vornix::packer {

namespace {

const char* const kToolHelp = R"(Usage: vornix-onefile COMMAND [ARGUMENTS]

Makes one-file launcher executables for 64-bit Windows applications, and the payload files
they carry: the magic "WUZ" followed by one Zstandard frame of the container of files that
the launcher unpacks and starts. Inspects both.

Commands:
  pack     pack an application library and the files it needs into a payload file
  build    build the launcher executable, from an application and its files or from a
           payload file, with its company, product, version and icon
  list     print the size and name of every entry of a payload file or an executable
  verify   read a payload file or an executable's payload as the launcher does and report
           its first defect
  extract  unpack a payload file or an executable's payload into a new folder
  info     show an executable's header settings, version strings and payload figures

"vornix-onefile COMMAND --help" describes a command. "vornix-onefile --version" (or -V)
prints the packer's version and the formats it writes.

Exit status:
  0  success
  1  usage error: unknown command or option, missing or malformed argument
  2  bad input: a refused or unreadable input, a defective payload, a tool or kit that
     fails, a file that cannot be read or written, or too little memory
  3  a fault of vornix-onefile itself, whatever its input (please report it)
)";

// What the packer writes: the kit format (the version of a launcher's settings block, which
// `build` refuses in any other version), the payload locator and the container.
const std::string kVersionText = std::string("vornix-onefile ") + VORNIX_PACKER_VERSION + "\n" +
                                 "writes kit format " + std::to_string(BUILD_SETTINGS_VERSION) +
                                 ", payload locator " + std::to_string(PAYLOAD_LOCATOR_VERSION) + ", container " +
                                 std::to_string(CONTAINER_FORMAT_VERSION) + "\n";

using Command = int (*)(const std::vector<std::string>&, Console&);

// A row here makes a command reachable; its line in kToolHelp is separate text and has to be kept
// in step by hand.
const struct {
  const char* name;
  Command run;
} kCommands[] = {
    {"pack", run_pack},       {"build", run_build},     {"list", run_list},
    {"verify", run_verify},   {"extract", run_extract}, {"info", run_info},
};

}  // namespace

int run_cli(const std::vector<std::string>& args, Console& console) {
  const std::string name = args.empty() ? "" : args[0];
  Command command = nullptr;
  // The scan does not stop at a match, so with two rows of one name the later would win. The
  // lookup stands before the try block because the handlers need its result: only a recognised
  // name is passed on to report_failure.
  for (const auto& candidate : kCommands) {
    if (name == candidate.name) command = candidate.run;
  }
  try {
    if (name == "--help" || name == "-h") {
      console.out << kToolHelp;
      return kExitSuccess;
    }
    if (name == "--version" || name == "-V") {
      console.out << kVersionText;
      return kExitSuccess;
    }
    if (command == nullptr) {
      // Thrown instead of printed here, so that it takes the same path as a command's own usage
      // failure. An empty first argument counts as no command.
      throw Failure(Failure::usage, name.empty() ? "no command given" : "unknown command '" + name + "'");
    }
    return command(args, console);
  } catch (const Failure& failure) {
    return report_failure(failure, command ? name : std::string(), console);
  } catch (const std::bad_alloc& error) {
    // Memory runs out for the size of an input or of the window asked for, not through a
    // fault of the packer.
    print_problem(console, error.what());
    // std::bad_alloc derives from std::exception, so its handler has to stand before the general
    // one; after it, exhausted memory would end as status 3.
    return kExitBadInput;
  } catch (const std::exception& error) {
    // Every failure that the packer foresees is a Failure, thrown where it is met: anything
    // else is a rule of its own that it broke.
    return report_failure(Failure(Failure::internal, error.what()), command ? name : std::string(), console);
  }
}

int report_failure(const Failure& failure, const std::string& command, Console& console) {
  print_problem(console, failure.what());
  // The usage and input cases return from inside the switch; only an internal failure leaves it
  // and reaches the request for a report below.
  switch (failure.kind()) {
    case Failure::usage:
      // A failure inside pack points to 'vornix-onefile pack --help'; a mistyped command arrives
      // here as an empty string and points to 'vornix-onefile --help'.
      console.err << "Run '" << kTool << (command.empty() ? std::string() : " " + command)
                  << " --help' for usage.\n";
      return kExitUsage;
    case Failure::input:
      return kExitBadInput;
    case Failure::internal:
      break;
  }
  print_problem(console, "this is a fault of vornix-onefile, not of what it was given; please report it "
                         "with the command that showed it");
  return kExitInternal;
}

}  // namespace vornix::packer
