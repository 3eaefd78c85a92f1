/*
 * Splits a command's arguments into positional ones and option values, and turns option text into
 * checked numbers and compression settings. parse works from a table of definitions and stores
 * text only; a number is checked later, when integer_option is asked for it. Bad arguments and
 * folders given as files leave as Failure exceptions, which run_cli turns into an exit status.
 */
#include "packer/command_support.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "packer/file_access.h"
#include "packer/system_files.h"
#include "packer/text.h"
#include "format/container.h"
#include "resources/failure.h"

namespace vornix::packer {

namespace fs = std::filesystem;

// back() relies on parse never leaving an empty list behind: it adds a value to each entry it
// creates, or throws. For a repeatable option this is the last value given; the full list is in
// `values`.
std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
  const auto found = values.find(name);
  return found == values.end() ? fallback : found->second.back();
}

ParsedArgs parse(const std::vector<std::string>& args,
                 const std::vector<OptionDefinition>& definitions) {
  ParsedArgs parsed;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are positional, and so is everything after "--", so a file
    // called "-x" can be given as "-- -x".
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "-h" || arg == "--help") {
      parsed.help = true;
    } else {
      const OptionDefinition* definition = nullptr;
      std::optional<std::string> value;
      if (arg[1] == '-') {
        const std::size_t equals = arg.find('=');
        // For "--level=19" the sign is at index 7, so the name is the 5 characters from index 2
        // and the value is "19". "--level=" yields an empty value that still counts as given, so
        // the next argument is not consumed.
        const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
        if (equals != std::string::npos) value = arg.substr(equals + 1);
        for (const OptionDefinition& candidate : definitions) {
          if (name == candidate.long_name) definition = &candidate;
        }
      } else if (arg.size() == 2) {
        // Short options match only as exactly two characters; joined forms such as "-n5" end as
        // unknown options.
        for (const OptionDefinition& candidate : definitions) {
          if (arg[1] == candidate.short_name) definition = &candidate;
        }
      }
      if (definition == nullptr) throw Failure(Failure::usage, "unknown option '" + arg + "'");
      if (definition->is_switch) {
        if (value) throw Failure(Failure::usage, "option '--" + std::string(definition->long_name) + "' takes no value");
        // The empty value keeps the switch from consuming the next argument, and gives its slot an
        // element by which a repetition is noticed.
        value = "";
      }
      if (!value) {
        if (i + 1 == args.size()) throw Failure(Failure::usage, "option '" + arg + "' needs a value");
        // The next argument is taken whatever it looks like, even "--help" or "--"; advancing i
        // keeps it from being parsed again.
        value = args[++i];
      }
      // Keyed by the long name, so the short and long spellings of an option share one slot and
      // count together as given twice.
      std::vector<std::string>& slot = parsed.values[definition->long_name];
      if (!definition->repeatable && !slot.empty()) {
        throw Failure(Failure::usage, "option '--" + std::string(definition->long_name) + "' given twice");
      }
      slot.push_back(*value);
    }
  }
  return parsed;
}

int integer_option(const ParsedArgs& parsed, const char* name, int fallback, int low, int high) {
  if (!parsed.has(name)) return fallback;
  const std::string text = parsed.value(name);
  long value = 0;
  // Nine digits give at most 999999999, which fits a 32-bit long, so the sum below cannot
  // overflow. Signs and spaces fail the digit test.
  bool valid = !text.empty() && text.size() <= 9;
  for (char c : text) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) value = value * 10 + (c - '0');
  }
  if (!valid || value < low || value > high) {
    throw Failure(Failure::usage, "--" + std::string(name) + " needs a whole number from " +
                     std::to_string(low) + " to " + std::to_string(high) + ", not '" + text + "'");
  }
  return static_cast<int>(value);
}

const std::vector<OptionDefinition> kCompressionOptions = {
    {"level"}, {"window-log"}, {"threads"}};

CompressionSettings compression_settings(const ParsedArgs& parsed) {
  CompressionSettings settings;
  settings.level = integer_option(parsed, "level", settings.level, 1, max_compression_level());
  // A level that the user names comes with all of zstd's own parameters for it.
  if (parsed.has("level")) settings.search_log = 0;
  settings.window_log = integer_option(parsed, "window-log", settings.window_log, kMinWindowLog,
                                       PAYLOAD_MAX_WINDOW_LOG);
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1. An
  // explicit --threads may exceed the machine's count, up to max_worker_threads().
  const int hardware_threads = static_cast<int>(std::thread::hardware_concurrency());
  const int default_threads = std::clamp(hardware_threads, 1, max_worker_threads());
  settings.threads = integer_option(parsed, "threads", default_threads, 1, max_worker_threads());
  return settings;
}

void print_problem(Console& console, const std::string& text) {
  console.err << kTool << ": " << text << '\n';
}

std::string read_whole_file(const fs::path& path) {
  if (files::is_directory(path)) throw Failure(Failure::input, display_path(path), "is a folder, not a file");
  InputFile in(path);
  std::string bytes;
  char piece[64 * 1024];
  // Only a read of 0 bytes ends the loop; a short piece is appended and reading goes on.
  for (std::size_t got; (got = in.read(piece, sizeof piece)) != 0;) bytes.append(piece, got);
  return bytes;
}

}  // namespace vornix::packer
