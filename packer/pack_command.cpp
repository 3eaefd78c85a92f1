// vornix-onefile pack: an application library and its files into a payload file.
#include "packer/command_support.h"
#include "packer/inputs.h"
#include "packer/progress.h"
#include "packer/text.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

// Printed as it stands by run_pack. The raw string ends at the first closing parenthesis directly
// followed by a double quote, so that pair must not occur in the text. The limits of 255 and 1023
// units are plain text here, while describe() builds its messages from the constants; a changed
// limit has to be edited here as well.
const char* const kPackHelp = R"(Usage: vornix-onefile pack APP [INPUT...] -o OUTPUT [OPTIONS]

Packs the application APP and the files of each INPUT into the payload file OUTPUT.

APP becomes the first entry, named by its file name. A library: the launcher loads it and
calls its run_code, so it must be a 64-bit x86-64 DLL that exports run_code; anything else
(a text, a 32-bit or ARM64 library, a program, a library without run_code) is refused with
"APP is not a Windows library: " and what it is instead. A program (program mode): an APP
whose name ends in .exe, case ignored, is started by the launcher as its child, from the
folder it unpacks, so it must be a 64-bit x86-64 program (no DLL); anything else is refused
with "APP is not a 64-bit Windows program: " and what it is instead. An INPUT folder adds every file below it, named by its path relative to that folder;
an INPUT file is added at the top level under its file name. APP is not added twice when an
INPUT folder holds it, and OUTPUT itself is never added. An OUTPUT that is (links followed)
APP or another input is refused with exit status 1: writing it would destroy that input. So
is an existing OUTPUT that is not a regular file (a folder, device, named pipe or socket),
and one inside an INPUT folder (directly, through ".." or a link) that is not a payload or
executable that vornix-onefile built; either is left as it is. An option given twice is a
usage error.

Order: APP, then the top-level files, then the files of each top-level folder together, the
folders one after another. Names compare case-insensitively, path component by component,
and exact spelling breaks ties. The same inputs and options give the same bytes on every
machine, whatever the file system's listing order and whatever --threads says.

Refused, with a message naming the file, before anything is written: names that are not
valid UTF-8; control characters or < > : " / \ | ? * in a name; names ending in a dot or a
blank; Windows device names such as CON, NUL.txt, COM1 or CONIN$ (any case, any extension);
components over 255 or whole names over 1023 UTF-16 units; two names that are equal when
case is ignored as Windows ignores it (one UTF-16 unit at a time: 'k' and the Kelvin sign
differ), or a file whose name a folder also needs; anything but regular files and
folders. Symbolic links below an INPUT folder are followed when they lead to a file or a
folder inside it; a link that leads outside the folder, nowhere, or back to a folder that
contains it is refused. Empty folders cannot be carried: they are left out with a warning.

OUTPUT is written to a temporary file beside it and renamed once complete: a failed run
leaves no file at OUTPUT, and an existing OUTPUT stays as it was.

Options:
  -o, --output OUTPUT  the payload file to write (required)
  --level N            zstd compression level, 1 to 22 (default: level 18, its match
                       search cut to 2^3 candidates; see the costs below)
  --window-log N       zstd window of 2^N bytes, 10 to 27 (default 24); the launcher
                       decodes windows up to 2^27 bytes and holds the window in memory
  --threads N          zstd worker threads, 1 or more (default: the hardware threads of
                       this machine); the output does not depend on it
  -h, --help           show this help

What each costs, measured on an application of 54 MB in 963 files (CPU seconds; two cores
halve the time), beside zlib level 9 file by file (17.3 MB, 7.7 s on one core):
  (default)                   9.37 MB   12 s   as fast as zlib on two cores
  --level 18                  9.23 MB   19 s
  --level 19                  9.20 MB   20 s
  --level 22 --window-log 27  9.05 MB   25 s   the launcher then holds a 128 MiB window
  --level 3                  11.88 MB    0.3 s
The higher levels suit release builds: unpacking is about as fast for all of them.

Memory: files are read in pieces and fed to zstd as they are read, so memory does not grow
with the input's size; zstd needs its window and up to four windows of input per job and
thread. With the default level and window that is at most about 350 MiB for --threads 1 and
150 MiB more for each further thread; --window-log 27 needs about 1.4 GiB.

While compressing, a progress line is shown on standard error if it is a terminal. Interrupted
(SIGHUP, SIGINT, SIGQUIT or SIGTERM), pack removes its temporary file and exits with status
128 plus the signal's number (129, 130, 131 or 143).

Exit status: 0 packed; 1 usage error, or an OUTPUT that is refused as above; 2 refused input
(APP among them), or a file that cannot be read or written (with the system's reason); 3 a fault
of vornix-onefile itself; 129, 130, 131 or 143 interrupted.
)";

}  // namespace

// Plans the whole run before writing, and has three outcomes: a usage Failure when an output
// clashes with an input, false when inputs are refused (all of them already reported), and true
// with `summary` filled in. `positional` must hold at least the application, which is read without
// a check. `excluded` names further outputs to treat like `payload` in the plan.
bool pack_inputs(const std::vector<std::string>& positional, const std::vector<fs::path>& excluded,
                 const fs::path& payload, const CompressionSettings& settings, Console& console,
                 PackSummary& summary) {
  std::vector<fs::path> inputs;
  // Starts at 1 because element 0 is the application, which is passed to the plan separately.
  for (std::size_t i = 1; i < positional.size(); ++i) inputs.push_back(fs::u8path(positional[i]));
  std::vector<fs::path> outputs = excluded;
  outputs.push_back(payload);
  // The payload's own path goes in among the outputs, so that the plan can keep it out of the
  // entries and detect a clash with an input.
  const PackPlan plan = plan_pack(fs::u8path(positional[0]), inputs, outputs);
  if (!plan.output_clashes.empty()) {
    // The first clash is carried by the Failure, so only the others are printed here. With three
    // clashes, this loop prints the second and third.
    for (std::size_t i = 1; i < plan.output_clashes.size(); ++i) print_problem(console, plan.output_clashes[i]);
    throw Failure(Failure::usage, plan.output_clashes.front());
  }
  // Comes after the clash check, so a run stopped by a clash prints no warnings, while one with
  // refused inputs still shows them.
  for (const std::string& warning : plan.warnings) print_problem(console, "warning: " + warning);
  if (!plan.problems.empty()) {
    // All problems are listed before giving up, so that one run shows everything that needs
    // correcting.
    for (const std::string& problem : plan.problems) print_problem(console, problem);
    print_problem(console, "nothing written: " + std::to_string(plan.problems.size()) +
                               (plan.problems.size() == 1 ? " input refused" : " inputs refused"));
    // `summary` has not been touched at this point; callers must not read it after false.
    return false;
  }

  // The totals are summed from the plan before writing, because the progress line needs them from
  // its start.
  summary.files = plan.entries.size();
  summary.content_bytes = 0;
  for (const PackEntry& entry : plan.entries) summary.content_bytes += entry.size;
  ProgressLine progress(console.err, console.err_is_terminal, summary.files,
                        summary.content_bytes);
  // The payload's size is known only once it is written. If writing throws, `summary` already
  // holds the file count and content size but not this field.
  summary.payload_bytes = write_payload(plan, payload, settings, progress).payload_bytes;
  return true;
}

// Checks the arguments first, then leaves planning and writing to pack_inputs. False from there
// becomes the bad input status, while a Failure passes through to the caller.
int run_pack(const std::vector<std::string>& args, Console& console) {
  // The compression options come from a shared list, which compression_settings reads back from
  // the parsed result; only the output option is defined here.
  std::vector<OptionDefinition> options = {{"output", 'o'}};
  options.insert(options.end(), kCompressionOptions.begin(), kCompressionOptions.end());
  const ParsedArgs parsed = parse(args, options);
  // Help is answered before the required arguments are checked, so "pack --help" works without APP
  // or -o.
  if (parsed.help) {
    console.out << kPackHelp;
    return kExitSuccess;
  }
  // Runs before the checks for APP and -o, so an error in the compression options is reported
  // ahead of a missing argument.
  const CompressionSettings settings = compression_settings(parsed);
  if (parsed.positional.empty()) throw Failure(Failure::usage, "pack needs the application library");
  if (parsed.value("output").empty()) throw Failure(Failure::usage, "pack needs the output file (-o OUTPUT)");

  const fs::path output = fs::u8path(parsed.value("output"));
  PackSummary summary;
  // No further outputs are excluded here: pack writes just the payload, which pack_inputs adds to
  // the list itself.
  if (!pack_inputs(parsed.positional, {}, output, settings, console, summary)) {
    return kExitBadInput;
  }
  // Reached only after the payload is written. The first byte count is the files' content, the
  // last is the payload's size, so the line shows the effect of compression.
  console.out << "packed " << summary.files << (summary.files == 1 ? " file (" : " files (")
              << summary.content_bytes << " bytes) into " << display_path(output) << ": "
              << summary.payload_bytes << " bytes\n";
  return kExitSuccess;
}

}  // namespace vornix::packer
