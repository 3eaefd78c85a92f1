// The entry of vornix-onefile: the tool's help, its exit statuses, and the hand-over of a
// command line to its subcommand.
#ifndef VORNIX_PACKER_COMMAND_DISPATCH_H
#define VORNIX_PACKER_COMMAND_DISPATCH_H

#include <ostream>
#include <string>
#include <vector>

#include "resources/failure.h"

namespace vornix::packer {

// Exit statuses of the tool.
constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 1;
constexpr int kExitBadInput = 2;  // refused input, defective payload, read or write failure
constexpr int kExitInternal = 3;  // a fault of the packer itself

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal;  // enables pack's progress line
};

// Runs one command; `args` are the UTF-8 arguments after the program name.
int run_cli(const std::vector<std::string>& args, Console& console);

// Reports the failure that ended `command` (empty when no command was recognised) on standard
// error, as its kind asks, and returns the exit status of that kind: a usage failure gets a
// pointer to the command's help, an internal one a line that asks for a report.
int report_failure(const Failure& failure, const std::string& command, Console& console);

}  // namespace vornix::packer

#endif
