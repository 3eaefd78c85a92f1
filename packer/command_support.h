// What every subcommand of vornix-onefile shares: the option parser, usage errors, the
// messages' prefix and whole-file reading. Internal to the tool's commands.
#ifndef VORNIX_PACKER_COMMAND_SUPPORT_H
#define VORNIX_PACKER_COMMAND_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "packer/command_dispatch.h"
#include "packer/payload_writer.h"
#include "resources/failure.h"

namespace vornix::packer {

inline constexpr const char* kTool = "vornix-onefile";

// An option takes a value ("--name VALUE", "--name=VALUE" or "-n VALUE"), unless it is a
// switch ("--name" alone, recorded with an empty value).
struct OptionDefinition {
  const char* long_name;
  char short_name = 0;     // 0 if none
  bool repeatable = false;  // given more than once, every value counts
  bool is_switch = false;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  // By long name; an option that is not repeatable is a usage error when given twice.
  std::map<std::string, std::vector<std::string>> values;
  bool help = false;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  // The option's value, or `fallback` when it was not given.
  std::string value(const std::string& name, const std::string& fallback = "") const;
};

// Parses the arguments after the command name (args[0]). "-h"/"--help" anywhere asks for help,
// "--" ends the options; an option that is not repeatable, given twice, is a usage Failure (two
// outputs or two companies cannot both be meant).
ParsedArgs parse(const std::vector<std::string>& args,
                 const std::vector<OptionDefinition>& definitions);

// The option as a whole number from `low` to `high`, or `fallback` when it was not given.
int integer_option(const ParsedArgs& parsed, const char* name, int fallback, int low, int high);

// pack's compression options (--level, --window-log, --threads), shared with build.
extern const std::vector<OptionDefinition> kCompressionOptions;
CompressionSettings compression_settings(const ParsedArgs& parsed);

// Packs the application library `positional[0]` and the inputs after it into `payload`, as
// pack and build do: warnings and refusals go to standard error, the progress line too when
// it is a terminal. No file of `excluded` is packed. Returns false, having written nothing,
// when inputs were refused.
struct PackSummary {
  std::uint64_t files = 0;
  std::uint64_t content_bytes = 0;
  std::uint64_t payload_bytes = 0;
};
bool pack_inputs(const std::vector<std::string>& positional,
                 const std::vector<std::filesystem::path>& excluded,
                 const std::filesystem::path& payload, const CompressionSettings& settings,
                 Console& console, PackSummary& summary);

// "vornix-onefile: TEXT" on standard error.
void print_problem(Console& console, const std::string& text);

// A regular file's bytes, opened without blocking; an input Failure naming the file when it is a
// folder, a named pipe, a device or cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

// The subcommands; `args[0]` is the command's name.
int run_pack(const std::vector<std::string>& args, Console& console);
int run_build(const std::vector<std::string>& args, Console& console);
int run_list(const std::vector<std::string>& args, Console& console);
int run_verify(const std::vector<std::string>& args, Console& console);
int run_extract(const std::vector<std::string>& args, Console& console);
int run_info(const std::vector<std::string>& args, Console& console);

}  // namespace vornix::packer

#endif
