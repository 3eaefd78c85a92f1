/*
 * Command-line front end that turns argument words into a packing or inspection run and the
 * outcome into an exit status. run_cli picks the command by the first word and the command parses
 * the rest. Errors travel up as exceptions: a UsageError ends in the usage status with a hint to
 * the help, other standard exceptions in the bad-input status. Packing makes a full plan first and
 * writes only if the plan has no problems. The two inspection commands share one path and differ
 * in the visitor that receives the records and in the closing summary.
 */
#include "packer/cli.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "packer/inputs.h"
#include "packer/names.h"
#include "packer/payload_reader.h"
#include "packer/payload_writer.h"
#include "packer/text.h"
#include "payload/container_format.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTool = "vornix-onefile";

// The exit status numbers are plain text here and have to agree with the kExit constants that the
// commands return.
const char* const kToolHelp = R"(Usage: vornix-onefile COMMAND [ARGUMENTS]

Makes and inspects payload files for the vornix-onefile launcher: the magic "WUZ" followed by
one Zstandard frame of the container of files that the launcher unpacks and starts.

Commands:
  pack     pack an application library and the files it needs into a payload file
  list     print the size and name of every entry of a payload file
  verify   read a payload file as the launcher does and report its first defect

"vornix-onefile COMMAND --help" describes a command.

Exit status:
  0  success
  1  usage error: unknown command or option, missing or malformed argument
  2  bad input: a refused or unreadable input, a defective payload, or a file that cannot be
     read or written
)";

// The defaults and ranges below are plain text too: run_pack takes the real ones from
// CompressionSettings and the limit constants, so a change there needs an edit here.
const char* const kPackHelp = R"(Usage: vornix-onefile pack APP [INPUT...] -o OUTPUT [OPTIONS]

Packs the application library APP and the files of each INPUT into the payload file OUTPUT.

APP becomes the first entry, named by its file name; the launcher loads it and calls its
run_code. An INPUT folder adds every file below it, named by its path relative to that folder;
an INPUT file is added at the top level under its file name. APP is not added twice when an
INPUT folder holds it, and OUTPUT itself is never added.

Order: APP, then the top-level files, then the files of each top-level folder together, the
folders one after another. Names compare case-insensitively, path component by component,
and exact spelling breaks ties. The same inputs and options give the same bytes on every
machine, whatever the file system's listing order and whatever --threads says.

Refused, with a message naming the file, before anything is written: names that are not
valid UTF-8; control characters or < > : " / \ | ? * in a name; names ending in a dot or a
blank; Windows device names such as CON, NUL.txt, COM1 or CONIN$ (any case, any extension);
components over 255 or whole names over 1023 UTF-16 units; two names that are equal when
case is ignored, or a file whose name a folder also needs; anything but regular files and
folders. Symbolic links below an INPUT folder are followed when they lead to a file or a
folder inside it; a link that leads outside the folder, nowhere, or back to a folder that
contains it is refused. Empty folders cannot be carried: they are left out with a warning.

OUTPUT is written to a temporary file beside it and renamed once complete: a failed run
leaves no file at OUTPUT, and an existing OUTPUT stays as it was.

Options:
  -o, --output OUTPUT  the payload file to write (required)
  --level N            zstd compression level, 1 to 22 (default 19)
  --window-log N       zstd window of 2^N bytes, 10 to 27 (default 24); the launcher
                       decodes windows up to 2^27 bytes
  --threads N          zstd worker threads, 1 or more (default: the hardware threads of
                       this machine); the output does not depend on it
  -h, --help           show this help

While compressing, a progress line is shown on standard error if it is a terminal.

Exit status: 0 packed; 1 usage error; 2 refused input, or a file that cannot be read or
written.
)";

const char* const kListHelp = R"(Usage: vornix-onefile list PAYLOAD

Prints one line per entry of the payload file PAYLOAD: its size in bytes and its name as
stored, with '\' between folders. Control characters and unpaired surrogates in names are
shown as \uXXXX.

If the payload is defective, the entries before the defect are listed and then the defect is
reported as verify reports it.

Exit status: 0 listed; 1 usage error; 2 unreadable file or defective payload.
)";

const char* const kVerifyHelp = R"(Usage: vornix-onefile verify PAYLOAD

Reads the payload file PAYLOAD as the launcher reads its built-in payload: it checks the magic
"WUZ", decodes the Zstandard stream with the launcher's limits (windows up to 2^27 bytes, no
dictionary, content checksums verified; further frames continue the stream and skippable
frames are skipped) and walks the records through the end marker. Like the launcher, it reads
nothing after the end marker, so bytes that follow are no defect.

On success it prints the number of entries, the content bytes and the compressed bytes read,
and warns on standard error about names that the launcher would write unsafely (the rules
that "pack --help" lists) or that collide when case is ignored.

On the first defect it prints, on standard output, the line that the launcher prints for it,
  Error, couldn't find attached data header.   for a bad magic,
  Error, couldn't decode attached data.        for any other defect,
then a line telling what was being read and where, and exits with status 2. Besides the
launcher's own failures, a container without records and a name over 1023 UTF-16 units are
defects.

Exit status: 0 sound payload; 1 usage error; 2 unreadable file or defective payload.
)";

// A type of its own lets run_cli tell a wrong command line from a failed run. It derives from
// std::exception, so its handler has to stand before the general one.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every option takes a value: "--name VALUE", "--name=VALUE" or "-n VALUE".
struct OptionDefinition {
  // Written without the dashes; it is also the key under which parse stores the value.
  const char* long_name;
  char short_name;  // 0 if none
};

struct ParsedArgs {
  std::vector<std::string> positional;
  // An option given twice keeps its last value; one that was not given has no key, which is how
  // the commands know to use a default.
  std::map<std::string, std::string> values;  // by long name
  // Parsing goes on after a help option, so an unknown option beside it is still a usage error.
  bool help = false;
};

// Parses the arguments after the command name (args[0]).
ParsedArgs parse(const std::vector<std::string>& args,
                 const std::vector<OptionDefinition>& definitions) {
  // For example, "pack app.dll data -o out --level=5" gives the positional arguments app.dll and
  // data, and the values output = out and level = 5.
  ParsedArgs parsed;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are positional, being shorter than two characters. After
    // "--" everything is, which allows a file name that starts with a dash.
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
        // For "--level=5" the equals sign is at 7, so the name is the 5 characters from 2 on.
        // Without an equals sign the count is npos, which takes the rest of the argument.
        const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
        // "--output=" yields a present but empty value, so the next argument is not consumed for
        // it.
        if (equals != std::string::npos) value = arg.substr(equals + 1);
        for (const OptionDefinition& candidate : definitions) {
          if (name == candidate.long_name) definition = &candidate;
        }
      } else if (arg.size() == 2) {
        // The short form matches only as an argument of exactly two characters: "-o out" works,
        // while "-oout" is an unknown option.
        for (const OptionDefinition& candidate : definitions) {
          if (arg[1] == candidate.short_name) definition = &candidate;
        }
      }
      if (definition == nullptr) throw UsageError("unknown option '" + arg + "'");
      if (!value) {
        if (i + 1 == args.size()) throw UsageError("option '" + arg + "' needs a value");
        // The next argument is taken whatever it looks like, even with a leading dash, and the
        // loop then steps past it.
        value = args[++i];
      }
      parsed.values[definition->long_name] = *value;
    }
  }
  return parsed;
}

// Both bounds are inclusive. The fallback is returned as it is, without a range check, so the
// caller has to pass one that fits.
int integer_option(const ParsedArgs& parsed, const char* name, int fallback, int low, int high) {
  const auto found = parsed.values.find(name);
  if (found == parsed.values.end()) return fallback;
  const std::string& text = found->second;
  long value = 0;
  // Nine digits are at most 999999999, which fits a 32-bit long, so the sum below cannot overflow.
  // Leading zeros count towards the nine.
  bool valid = !text.empty() && text.size() <= 9;
  for (char c : text) {
    // Once a character fails, valid stays false and value stops growing. Signs and blanks fail
    // too, so "+5" and "12x" are both refused.
    valid = valid && c >= '0' && c <= '9';
    if (valid) value = value * 10 + (c - '0');
  }
  if (!valid || value < low || value > high) {
    throw UsageError("--" + std::string(name) + " needs a whole number from " +
                     std::to_string(low) + " to " + std::to_string(high) + ", not '" + text + "'");
  }
  return static_cast<int>(value);
}

void print_problem(Console& console, const std::string& text) {
  console.err << kTool << ": " << text << '\n';
}

int run_pack(const std::vector<std::string>& args, Console& console) {
  const ParsedArgs parsed =
      parse(args, {{"output", 'o'}, {"level", 0}, {"window-log", 0}, {"threads", 0}});
  // Help is answered before anything is validated, so "pack --help" works without an application
  // or an output.
  if (parsed.help) {
    console.out << kPackHelp;
    return kExitSuccess;
  }
  const unsigned hardware_threads = std::thread::hardware_concurrency();
  CompressionSettings settings;
  // The struct's own default serves as the fallback, so it is read before it is overwritten.
  settings.level = integer_option(parsed, "level", settings.level, 1, max_compression_level());
  settings.window_log = integer_option(parsed, "window-log", settings.window_log, kMinWindowLog,
                                       PAYLOAD_MAX_WINDOW_LOG);
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1 and
  // also keeps a large machine within the allowed maximum.
  const int default_threads =
      std::clamp(static_cast<int>(hardware_threads), 1, max_worker_threads());
  settings.threads = integer_option(parsed, "threads", default_threads, 1, max_worker_threads());
  if (parsed.positional.empty()) throw UsageError("pack needs the application library");
  const auto output = parsed.values.find("output");
  // An empty value, as from "--output=", is treated like a missing option.
  if (output == parsed.values.end() || output->second.empty()) {
    throw UsageError("pack needs the output file (-o OUTPUT)");
  }

  // Arguments are taken as UTF-8, here and for the inputs, whatever the system's narrow encoding
  // is.
  const fs::path output_path = fs::u8path(output->second);
  std::vector<fs::path> inputs;
  // The first positional argument is the application and is passed to plan_pack separately, so the
  // inputs start at 1.
  for (std::size_t i = 1; i < parsed.positional.size(); ++i) {
    inputs.push_back(fs::u8path(parsed.positional[i]));
  }
  const PackPlan plan = plan_pack(fs::u8path(parsed.positional[0]), inputs, output_path);
  // Warnings are printed even when the plan is refused, and do not affect the exit status.
  for (const std::string& warning : plan.warnings) print_problem(console, "warning: " + warning);
  // All problems are shown in one run, not just the first, and the return comes before
  // write_payload, so the output is not touched.
  if (!plan.problems.empty()) {
    for (const std::string& problem : plan.problems) print_problem(console, problem);
    print_problem(console, "nothing written: " + std::to_string(plan.problems.size()) +
                               (plan.problems.size() == 1 ? " input refused" : " inputs refused"));
    return kExitBadInput;
  }

  // The total comes from the sizes in the plan, so it is known before compression starts; the
  // closing message uses it again.
  std::uint64_t content_bytes = 0;
  for (const PackEntry& entry : plan.entries) content_bytes += entry.size;
  ProgressLine progress(console.err, console.err_is_terminal, plan.entries.size(), content_bytes);
  const PackResult result = write_payload(plan, output_path, settings, progress);
  console.out << "packed " << plan.entries.size()
              << (plan.entries.size() == 1 ? " file (" : " files (") << content_bytes
              << " bytes) into " << display_path(output_path) << ": " << result.payload_bytes
              << " bytes\n";
  return kExitSuccess;
}

std::vector<unsigned char> read_whole_file(const fs::path& path) {
  std::error_code ec;
  // With an error code, a failed query gives false instead of throwing, and the open below then
  // reports the trouble.
  if (fs::is_directory(path, ec))
    throw PackFailure(display_path(path) + ": is a folder, not a payload file");
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A failed open sets the fail state without end of file and is caught here. An empty file gives
  // an empty vector, which is left to inspect_payload to judge.
  if (!in && !in.eof()) throw PackFailure(display_path(path) + ": cannot be read");
  return bytes;
}

// Prints the defect as the launcher would, with the detail on a second line.
int report_defect(const PayloadReport& report, Console& console) {
  console.out << report.defect << '\n' << report.detail << '\n';
  return kExitBadInput;
}

// Prints each record as it arrives, so the entries ahead of a defect are already out when the
// defect is reported.
class ListingVisitor : public ContainerVisitor {
 public:
  explicit ListingVisitor(std::ostream& out) : out_(out) {}
  void record(std::uint64_t, const std::u16string& name, std::uint64_t size) override {
    // A stream's width applies to the next output only, so it is set again for each record. A size
    // of 1234 is padded with 8 blanks; one of more than 12 digits is printed in full.
    out_.width(12);
    out_ << size;
    out_ << "  " << utf16_to_display(name) << '\n';
  }

 private:
  std::ostream& out_;
};

// Only warns: a payload with bad or colliding names still passes verification if inspect_payload
// finds no defect.
class NameAuditVisitor : public ContainerVisitor {
 public:
  explicit NameAuditVisitor(Console& console) : console_(console) {}
  void record(std::uint64_t index, const std::u16string& name, std::uint64_t) override {
    // Records are shown counting from one: index 0 becomes "record 1".
    const std::string shown =
        "record " + std::to_string(index + 1) + " '" + utf16_to_display(name) + "'";
    const NameProblem problem = check_container_name(name);
    if (problem != NameProblem::none) warn(shown + ": name " + describe(problem));
    // The name is added even if it was just warned about, so one record can get both a name
    // warning and a collision warning.
    const CollisionIndex::Collision collision = collisions_.add(name);
    const std::string other = "'" + utf16_to_display(collision.other) + "'";
    // The two folder cases depend on the order of records: "data" after "data\a.txt" is a file
    // where a folder is needed, while "data\a.txt" after "data" needs a folder where a file is.
    switch (collision.kind) {
      case CollisionIndex::Kind::none:
        break;
      case CollisionIndex::Kind::same_name:
        warn(shown + ": same name as " + other + " when case is ignored; it replaces that file");
        break;
      case CollisionIndex::Kind::folder_of_other:
        warn(shown + ": a file where " + other + " needs a folder, case ignored");
        break;
      case CollisionIndex::Kind::file_on_path:
        warn(shown + ": needs a folder where " + other + " is a file, case ignored");
        break;
    }
  }

 private:
  void warn(const std::string& text) { print_problem(console_, "warning: " + text); }

  Console& console_;
  // Keeps the names across records, so one auditor must see a single payload from its start.
  CollisionIndex collisions_;
};

int run_inspection(const std::vector<std::string>& args, Console& console, bool listing) {
  // No options are defined, so anything with a dash other than help or "--" is a usage error.
  const ParsedArgs parsed = parse(args, {});
  if (parsed.help) {
    console.out << (listing ? kListHelp : kVerifyHelp);
    return kExitSuccess;
  }
  // args[0] is the command's own name, which makes the message fit both commands.
  if (parsed.positional.size() != 1) throw UsageError(args[0] + " needs exactly one payload file");
  const std::vector<unsigned char> payload = read_whole_file(fs::u8path(parsed.positional[0]));

  ListingVisitor lister(console.out);
  NameAuditVisitor auditor(console);
  // The visitors are siblings, so the conditional has no common type until one side is cast to the
  // base; the other then converts to it.
  ContainerVisitor& visitor = listing ? static_cast<ContainerVisitor&>(lister) : auditor;
  const PayloadReport report = inspect_payload(payload.data(), payload.size(), visitor);
  // A null defect means a sound payload. The visitor has printed its lines by now, so the defect
  // comes after them.
  if (report.defect != nullptr) return report_defect(report, console);
  // A listing gets no summary, which leaves its output with nothing but entries.
  if (!listing) {
    console.out << "ok: " << report.records << (report.records == 1 ? " entry, " : " entries, ")
                << report.content_bytes << " content bytes, " << report.compressed_bytes_read
                << " compressed bytes read\n";
  }
  return kExitSuccess;
}

}  // namespace

// An empty argument list gives an empty command, which matches no name and ends as "no command
// given".
int run_cli(const std::vector<std::string>& args, Console& console) {
  const std::string command = args.empty() ? "" : args[0];
  try {
    // Only a help option in first place is handled here; after a command name it belongs to that
    // command.
    if (command == "--help" || command == "-h") {
      console.out << kToolHelp;
      return kExitSuccess;
    }
    if (command == "pack") return run_pack(args, console);
    if (command == "list") return run_inspection(args, console, true);
    if (command == "verify") return run_inspection(args, console, false);
    throw UsageError(command.empty() ? "no command given" : "unknown command '" + command + "'");
  } catch (const UsageError& error) {
    print_problem(console, error.what());
    // The hint names the command only if it exists: a bad option of pack points to "vornix-onefile
    // pack --help", an unknown command to "vornix-onefile --help".
    const bool known = command == "pack" || command == "list" || command == "verify";
    console.err << "Run '" << kTool << (known ? " " + command : std::string())
                << " --help' for usage.\n";
    return kExitUsage;
  } catch (const std::exception& error) {
    // Any other standard exception ends here, including file system errors and exhausted memory,
    // so they share the bad-input status.
    print_problem(console, error.what());
    return kExitBadInput;
  }
}

}  // namespace vornix::packer
