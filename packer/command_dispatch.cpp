#include "packer/command_dispatch.h"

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
     fails, or a file that cannot be read or written
)";

// What the packer writes: the kit format (the version of a launcher's settings block, which
// `build` refuses in any other version), the payload locator and the container.
const std::string kVersionText = std::string("vornix-onefile ") + VORNIX_PACKER_VERSION + "\n" +
                                 "writes kit format " + std::to_string(BUILD_SETTINGS_VERSION) +
                                 ", payload locator " + std::to_string(PAYLOAD_LOCATOR_VERSION) + ", container " +
                                 std::to_string(CONTAINER_FORMAT_VERSION) + "\n";

using Command = int (*)(const std::vector<std::string>&, Console&);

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
      throw UsageError(name.empty() ? "no command given" : "unknown command '" + name + "'");
    }
    return command(args, console);
  } catch (const UsageError& error) {
    print_problem(console, error.what());
    console.err << "Run '" << kTool << (command ? " " + name : std::string())
                << " --help' for usage.\n";
    return kExitUsage;
  } catch (const std::exception& error) {
    print_problem(console, error.what());
    return kExitBadInput;
  }
}

}  // namespace vornix::packer
