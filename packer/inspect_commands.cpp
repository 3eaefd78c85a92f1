// vornix-onefile list, verify, extract and info: looking into a payload file or a built
// launcher executable.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, for the frame's window size
#include <zstd.h>

#include <cstdio>
#include <ostream>
#include <utility>
#include <vector>

#include "packer/build_settings_writer.h"
#include "packer/command_support.h"
#include "packer/extractor.h"
#include "packer/first_entry_check.h"
#include "packer/launcher_builder.h"
#include "packer/name_audit.h"
#include "packer/names.h"
#include "packer/container_inspection.h"
#include "packer/payload_source.h"
#include "packer/run_location.h"
#include "packer/text.h"
#include "format/settings_block.h"
#include "format/container.h"
#include "format/payload_locator.h"
#include "resources/signature.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

const char* const kListHelp = R"(Usage: vornix-onefile list FILE

Prints one line per entry of FILE, a payload file or a launcher executable built by
"vornix-onefile build" (its payload is found after the locator marker in its read-only data,
or after the image where the image locator says):
the entry's size in bytes and its name as stored, with '\' between folders. Control
characters and unpaired surrogates in names are shown as \uXXXX. A last line tells the
mode, which the first entry's name decides:
  mode: library (app.dll is loaded and its run_code called)
  mode: program (app.exe is started as the launcher's child process)

If the payload is defective, the entries before the defect are listed and then the defect is
reported as verify reports it.

An executable is read only if its section table holds at most 96 sections, none of which
overlaps another in the file. A payload file or an executable is read in pieces, never
whole, so memory does not grow with the payload's size. (This holds for verify, extract and
info too.)

Exit status: 0 listed; 1 usage error; 2 unreadable file, an executable without a payload,
or a defective payload; 3 a fault of vornix-onefile itself.
)";

// The lines quoted for a refused first entry are built by `FirstEntryCheck::problem` behind the
// words "the first entry " from `run_verify`, and the formats line comes from `format_versions`. A
// new wording there must be repeated here. For a plain payload file the formats line has no kit
// part.
const char* const kVerifyHelp = R"(Usage: vornix-onefile verify FILE

Reads the payload of FILE, a payload file or a launcher executable, as the launcher reads its
built-in payload: it checks the magic "WUZ", decodes the Zstandard stream with the launcher's
limits (windows up to 2^27 bytes, no dictionary, content checksums verified; further frames
continue the stream and skippable frames are skipped) within the declared input length (for
a payload file: everything after the magic) and walks the records through the end marker.
Like the launcher, it reads nothing after the end marker, so bytes that follow are no defect.

On success it prints the number of entries, the content bytes and the compressed bytes read,
the mode, and the versions of the formats it read (the container's; for an executable also
its payload locator's and its kit format, the version of its settings block), and warns on
standard error about names that the launcher would write unsafely (the rules
that "pack --help" lists) or that collide when case is ignored.

On the first defect it prints, on standard output, the line that the launcher prints for it,
  Error, couldn't find attached data header.            for a bad magic,
  Error, attached data has a format version this launcher does not read.
                                                        for an executable's payload locator
                                                        of a later version,
  Error, attached data holds no application library.    for a container without records,
  Error, couldn't decode attached data.                 for any other defect,
then a line telling what was being read and where, and exits with status 2. A name over
1023 UTF-16 units is a defect too (the launcher ends without a message on it).

The first entry is the application: a library that the launcher loads, or, when its name
ends in .exe (any case), a program that the launcher starts (program mode). When it is not a
64-bit x86-64 DLL that exports run_code, or not a 64-bit x86-64 program for such a name,
verify prints, on standard output, a line such as
  the first entry 'app.dll' is not a Windows library: it exports no function named run_code
  the first entry 'app.exe' is not a 64-bit Windows program: a DLL, not a program
and exits with status 2. Only the entry's headers and export table are kept in memory. A
sound payload's "ok" line is followed by its mode, as list prints it, and a line such as
  formats: container 1, payload locator 1, kit 1

Exit status: 0 sound payload; 1 usage error; 2 unreadable file, an executable without a
payload, a defective payload, or a first entry that is no such library; 3 a fault of
vornix-onefile itself.
)";

// "Reported as verify reports it" holds because `run_extract` passes its report to the same
// `report_defect`, after a line of its own through `print_problem`. Refused names take the other
// path and go through `print_problem` alone.
const char* const kExtractHelp = R"(Usage: vornix-onefile extract FILE FOLDER

Unpacks the payload of FILE, a payload file or a launcher executable, into FOLDER, which must
not exist or be empty; it is created. Each entry is written at its name below FOLDER, with
'\' read as the separator between folders, as the launcher writes it below its extraction
directory on Windows.

The whole payload is read and checked before anything is written. Nothing at all is
written when the payload is defective (reported as verify reports it) or when any entry's
name is refused: a name that is absolute, starts with a drive, has a "." or ".." component,
or holds a character that Windows forbids in file names (such as '/' or ':') could land
outside FOLDER or somewhere unexpected, and so could a device name (CON, NUL, ...), a
component ending in a dot or a blank, or a file where another entry needs a folder. Every
refused entry is named, on standard error, with its number and the problem.

Names are matched case-insensitively, as on Windows: an entry whose name equals an earlier
one's, case ignored, replaces that file (a note says so), and folders keep the spelling of
the first entry that needed them. The result is the tree the launcher would unpack.

Exit status: 0 extracted; 1 usage error; 2 unreadable file, an executable without a
payload, a defective payload, a refused name, a FOLDER that is not empty, or a file that
cannot be written; 3 a fault of vornix-onefile itself.
)";

// Down to the formats, the text follows the order in which `run_info` prints: `describe_image`,
// `describe_signature`, `describe_run_location`, `describe_failure_reporting`, `format_versions`.
const char* const kInfoHelp = R"(Usage: vornix-onefile info FILE

Describes FILE, a launcher executable or a payload file.

For an executable: its header settings (machine, subsystem and its minimum version,
DllCharacteristics, main-thread stack reserve and commit, link time stamp, the CheckSum and
whether it is correct), its version
block (file and product version numbers, the strings of each string table, the
translations), its manifest's size, its icon group, and its Authenticode signature: where
the certificate table lies and the subject of the signer's certificate (shown as read, not
verified: "osslsigncode verify" or "signtool verify" checks a signature); and where it runs
the application from: the template of its per-run extraction folder, or its cache folder's
template and the payload's SHA-256; and whether it shows a failure in a message box when it has
no standard stream for the message (build --error-dialog). For both: the versions of the
formats it holds (the container; for an executable also the payload locator and the kit
format, the version of its settings block), and the payload figures, read
as verify reads them: entries, content bytes, compressed bytes read, their ratio, the
Zstandard frame's window size and the declared input length, and for an executable where
the payload lies: in a section of the image (payloads of up to 1 GiB), or after the image,
outside it (larger ones: Windows loads no image of 2 GiB or more); and the mode, as list
prints it.

Exit status: 0 described; 1 usage error; 2 unreadable file, an executable without a
payload, or a defective payload (described up to the defect, which is reported as verify
reports it); 3 a fault of vornix-onefile itself.
)";

// Prints the defect as the launcher would, with the detail on a second line.
int report_defect(const PayloadReport& report, Console& console) {
  // Needs a report whose `defect` is set, so callers compare it with nullptr first. The returned
  // code is meant to be handed on as the command's own result.
  console.out << report.defect << '\n' << report.detail << '\n';
  return kExitBadInput;
}

// Keeps the first record's name, which decides the mode.
class FirstNameVisitor : public ContainerVisitor {
 public:
  // Later records leave the name alone, and the content bytes are of no interest, so `data` is not
  // overridden. `first()` stays nullopt for a container without records or one that fails before
  // its first record.
  void record(std::uint64_t index, const std::u16string& name, std::uint64_t) override {
    if (index == 0) first_ = name;
  }
  const std::optional<std::u16string>& first() const { return first_; }

 private:
  std::optional<std::u16string> first_;
};

class ListingVisitor : public FirstNameVisitor {
 public:
  explicit ListingVisitor(std::ostream& out) : out_(out) {}
  void record(std::uint64_t index, const std::u16string& name, std::uint64_t size) override {
    // The override replaces the base method, so the base has to be called by hand. Without this,
    // `first()` would stay empty and `run_list` would print no mode line.
    FirstNameVisitor::record(index, name, size);
    // A stream's width holds only for the next output, so it is set again for each record. The
    // size 1234 gets eight blanks in front, and a number of more than 12 digits is printed in
    // full.
    out_.width(12);
    out_ << size;
    out_ << "  " << utf16_to_display(name) << '\n';
  }

 private:
  std::ostream& out_;
};

// The mode line of list and verify.
void print_mode(std::ostream& out, const std::optional<std::u16string>& first_entry) {
  // A container without records has no first entry and therefore no mode, so nothing is printed,
  // not even an empty line.
  if (first_entry) out << "mode: " << application_mode(*first_entry) << '\n';
}

// The single FILE argument of an inspection command.
PayloadSource load_single_file(const std::vector<std::string>& args, const ParsedArgs& parsed) {
  // The message starts with args[0], the command's name, which is not among the positional
  // arguments. Both no file and two files are usage errors; the one accepted is read as a UTF-8
  // path.
  if (parsed.positional.size() != 1) throw Failure(Failure::usage, args[0] + " needs exactly one file");
  return load_payload_source(fs::u8path(parsed.positional[0]));
}

// Pads to four digits, so 1033 gives 0x0409. Six characters and the terminating zero fit the
// buffer of eight.
std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

// Each 32-bit value holds two 16-bit numbers, the higher half first: `most` 0x00010002 and `least`
// 0x00030004 give 1.2.3.4.
std::string version_numbers(std::uint32_t most, std::uint32_t least) {
  return std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) + "." +
         std::to_string(least >> 16) + "." + std::to_string(least & 0xFFFF);
}

// A machine that is not listed is shown as its bare number, so an image for another processor can
// still be described.
std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case 0x8664: return "x86-64 (0x8664)";
    case 0xAA64: return "ARM64 (0xAA64)";
    case 0x014C: return "x86 (0x14C)";
    default: return hex(machine);
  }
}

// `make_console_program` sets the value 3. Values other than 2 and 3 are shown in decimal without
// a name.
std::string subsystem_name(std::uint16_t subsystem) {
  switch (subsystem) {
    case 2: return "Windows GUI (2)";
    case 3: return "Windows console (3)";
    default: return std::to_string(subsystem);
  }
}

std::string dll_characteristics_text(std::uint16_t flags) {
  static const struct {
    std::uint16_t bit;
    const char* name;
  } kFlags[] = {
      {0x0020, "high-entropy ASLR"},     {0x0040, "relocatable (ASLR)"},
      {0x0080, "integrity checked"},     {0x0100, "DEP-compatible"},
      {0x0200, "no isolation"},          {0x0400, "no SEH"},
      {0x0800, "no bind"},               {0x1000, "app container"},
      {0x2000, "WDM driver"},            {0x4000, "control flow guard"},
      {0x8000, "terminal-server aware"},
  };
  std::string names;
  // Names the set bits in table order: 0x0160 is 0x0100 + 0x0040 + 0x0020 and gives "high-entropy
  // ASLR, relocatable (ASLR), DEP-compatible". A bit without a row shows only in the number
  // printed in front.
  for (const auto& flag : kFlags) {
    if (flags & flag.bit) names += (names.empty() ? "" : ", ") + std::string(flag.name);
  }
  return hex(flags) + (names.empty() ? "" : " (" + names + ")");
}

void line(std::ostream& out, const std::string& key, const std::string& value) {
  std::string padded = "  " + key + ":";
  // Pads the key, its indent and its colon to 22 characters, so that values line up after one more
  // blank. "  DllCharacteristics:" has 21 and still fits. A longer key is not cut; its value just
  // starts further right.
  if (padded.size() < 22) padded.resize(22, ' ');
  out << padded << ' ' << value << '\n';
}

// The stored CheckSum and whether it is the file's. Windows checks it only for drivers and
// a few system files, but some tools and scanners look at it.
std::string checksum_text(const resources::PeImage& image, const resources::ImageBytes& bytes) {
  // Computed afresh from the file's bytes, so `bytes` must belong to the same file as `image`. An
  // image whose field was left at 0 is shown as not correct, with the computed number beside it.
  const std::uint32_t actual = resources::compute_pe_checksum(bytes);
  char text[80];
  if (image.checksum == actual) {
    std::snprintf(text, sizeof text, "0x%08X (correct)", static_cast<unsigned>(image.checksum));
  } else {
    std::snprintf(text, sizeof text, "0x%08X (not correct: the file's is 0x%08X)",
                  static_cast<unsigned>(image.checksum), static_cast<unsigned>(actual));
  }
  return text;
}

void describe_signature(const resources::ImageBytes& bytes, std::ostream& out) {
  out << "signature\n";
  const resources::PeFieldOffsets offsets = resources::pe_field_offsets(bytes);
  const resources::SignatureInfo signature = resources::read_signature(bytes);
  // Without a certificate table there is no signer to look for. With one, its size and place are
  // printed even when the signer's name could not be read, and `problem` then takes the name's
  // place.
  if (!signature.present) {
    line(out, "certificate table", "none (not signed)");
    return;
  }
  line(out, "certificate table", std::to_string(offsets.certificate_table_size) + " bytes at byte " +
                                     std::to_string(offsets.certificate_table_offset));
  line(out, "signer", signature.problem.empty() ? signature.signer : "unknown: " + signature.problem);
}

// Prints from the image as it was parsed earlier; the raw bytes serve only to recompute the
// checksum. The version block, manifest and icon group are optional, and each is reported as
// "none" when absent, so that a missing part is visible in the output.
void describe_image(const resources::PeImage& image, const resources::ImageBytes& bytes, std::ostream& out) {
  out << "header settings\n";
  line(out, "machine", machine_name(image.machine));
  line(out, "subsystem", subsystem_name(image.subsystem) + ", version " +
                             std::to_string(image.major_subsystem_version) + "." +
                             std::to_string(image.minor_subsystem_version));
  line(out, "DllCharacteristics", dll_characteristics_text(image.dll_characteristics));
  line(out, "stack reserve", hex(image.stack_reserve) + " (" + std::to_string(image.stack_reserve) + " bytes)");
  line(out, "stack commit", hex(image.stack_commit) + " (" + std::to_string(image.stack_commit) + " bytes)");
  line(out, "time stamp", image.time_date_stamp == 0 ? "0 (none)" : hex(image.time_date_stamp));
  line(out, "checksum", checksum_text(image, bytes));

  out << "version block\n";
  if (!image.version) {
    line(out, "version block", "none");
  } else {
    const resources::FixedFileInfo& fixed = image.version->fixed;
    line(out, "file version", version_numbers(fixed.file_version_ms, fixed.file_version_ls));
    line(out, "product version", version_numbers(fixed.product_version_ms, fixed.product_version_ls));
    for (const resources::StringTable& table : image.version->string_tables) {
      out << "  string table " << utf16_to_display(table.key) << '\n';
      for (const auto& [key, value] : table.strings) {
        // The two extra blanks set a string below its table's heading and count towards the width
        // that `line` pads to: with four blanks and the colon, a key of up to 17 characters keeps
        // the values aligned.
        line(out, "  " + utf16_to_display(key), utf16_to_display(value));
      }
    }
    // A pair such as language 0x0409 with code page 0x04B0 stands for US English in Unicode text.
    // A block may list several pairs, and each gets its own line.
    for (const auto& [language, code_page] : image.version->translations) {
      line(out, "translation", "language " + hex4(language) + ", code page " + hex4(code_page));
    }
  }

  out << "resources\n";
  line(out, "manifest", image.manifest ? std::to_string(image.manifest->size()) + " bytes" : "none");
  if (!image.icon_group) {
    line(out, "icon group", "none");
  } else {
    std::string sizes;
    // Starts true and is cleared for good by the first image that is not a PNG, which drops the
    // closing note. Three images, one of them a bitmap, give "3 images of 16, 32, 48 pixels".
    bool all_png = true;
    for (const resources::IconGroupEntry& entry : *image.icon_group) {
      sizes += (sizes.empty() ? "" : ", ") + std::to_string(entry.width);
      all_png = all_png && entry.png;
    }
    line(out, "icon group", std::to_string(image.icon_group->size()) + " images of " + sizes +
                                " pixels" + (all_png ? ", all PNG" : ""));
  }
}

// Where the launcher unpacks and runs its payload, as `build` fixed it.
void describe_run_location(const PayloadSource& source, std::ostream& out) {
  // Dereferences `source.bytes`, so it is called for executables only; `run_info` tests
  // `source.image` first. The payload's offset and size tell the reader where to look.
  const std::optional<RunLocation> location =
      read_run_location(*source.bytes, source.payload_offset, source.payload_size());
  out << "run location\n";
  if (!location) {
    line(out, "extraction folder", "not recorded");
  } else if (location->cache_template.empty()) {
    line(out, "extraction folder", location->extraction_template + " (per run, removed at its end)");
  } else {
    line(out, "cache folder", location->cache_template);
    line(out, "payload SHA-256", location->payload_hash);
  }
}

// What the launcher does with a failure that no standard stream would show, as `build` fixed it.
void describe_failure_reporting(const PayloadSource& source, std::ostream& out) {
  const std::optional<std::string> block =
      read_settings_block(*source.bytes, source.payload_offset, source.payload_size());
  // A missing settings block and a block without build options both end as nullopt and give the
  // same answer, that of an older kit.
  const std::optional<std::uint32_t> options = block ? build_options(*block) : std::nullopt;
  out << "failures\n";
  if (!options) {
    // Kept apart from an option that is present but off: both mean that no dialog appears, but
    // only here is the reason the kit's age.
    line(out, "error dialog", "no (made from a kit older than the option)");
  } else if (*options & BUILD_OPTION_ERROR_DIALOG) {
    line(out, "error dialog", "yes: without a standard stream for its message, the launcher shows it in a "
                              "message box");
  } else {
    line(out, "error dialog", "no: without a standard stream for its message, the launcher shows nothing");
  }
}

// The versions of the formats that FILE holds, as read: its container's (told by the magic),
// and for an executable its payload locator's and its kit format (the settings block's).
std::vector<std::pair<std::string, std::string>> format_versions(const PayloadSource& source) {
  std::vector<std::pair<std::string, std::string>> versions;
  // The magic alone tells the container format, so a match is reported as CONTAINER_FORMAT_VERSION
  // and no number is read from the payload. PAYLOAD_MAGIC is also joined to the literals around it
  // below, which works only while it is a macro for a string literal.
  const bool magic = source.read(0, PAYLOAD_MAGIC_LENGTH) == PAYLOAD_MAGIC;
  // Behind a locator of an unknown version the payload is not looked for.
  if (source.locator_version.value_or(0) <= PAYLOAD_LOCATOR_VERSION) {
    // A source without a locator counts as version 0 in the test above, so a plain payload file
    // gets this line too.
    versions.emplace_back("container", magic ? std::to_string(CONTAINER_FORMAT_VERSION)
                                             : "unknown (no magic \"" PAYLOAD_MAGIC "\")");
  }
  // Also printed for a locator of a later version, where the container line is left out; this
  // number then shows why.
  if (source.locator_version) versions.emplace_back("payload locator", std::to_string(*source.locator_version));
  if (source.image) {
    // `source.bytes` is used only once an image is known to be there. Without a version in the
    // settings block the kit is left out of the list instead of being shown as unknown.
    const std::optional<std::uint16_t> kit =
        settings_block_version(*source.bytes, source.payload_offset, source.payload_size());
    if (kit) versions.emplace_back("kit", std::to_string(*kit));
  }
  return versions;
}

// The window size of the first Zstandard frame that is not a skippable one.
std::string frame_window(const PayloadSource& source) {
  const std::uint64_t size = source.payload_size();
  // Begins behind the magic, where the first frame lies, and goes on only past skippable frames,
  // which have no window. The first ordinary frame ends the search, so the windows of later frames
  // are not looked at.
  for (std::uint64_t at = PAYLOAD_MAGIC_LENGTH; at < size;) {
    const std::string head = source.read(at, ZSTD_FRAMEHEADERSIZE_MAX);
    ZSTD_frameHeader header;
    // zstd returns 0 only for a complete header. A positive result asks for more bytes and an
    // error code is not 0 either, so one test covers both a header cut short and a damaged one.
    if (ZSTD_getFrameHeader(&header, head.data(), head.size()) != 0) return "unknown (no readable frame header)";
    if (header.frameType != ZSTD_skippableFrame) {
      const unsigned long long window = header.windowSize;
      // Finds the smallest power of two that is not below the window. A window of 8388608 stops at
      // 23 and is shown as "2^23 bytes"; one of 5000 stops at 13, where 8192 differs, and is shown
      // as "5000 bytes". The limit of 63 keeps the shift within 64 bits.
      int log = 0;
      while (log < 63 && (1ULL << log) < window) ++log;
      return (1ULL << log) == window ? "2^" + std::to_string(log) + " bytes"
                                     : std::to_string(window) + " bytes";
    }
    const std::uint64_t skipped = std::uint64_t{header.headerSize} + header.frameContentSize;
    // Compared with the bytes that are left instead of adding to `at` first: the loop condition
    // keeps `size - at` above zero, while a sum could wrap around.
    if (skipped > size - at) return "unknown (damaged skippable frame)";
    at += skipped;
  }
  return "unknown (no frame)";
}

// Where an executable carries its payload, and why there.
std::string placement_text(const PayloadSource& source) {
  // A section name is present only for a payload inside the image, so it decides the case before
  // the size is looked at.
  if (!source.payload_section.empty()) {
    return "in section \"" + source.payload_section + "\", mapped with the image and read in place (payloads of up "
           "to 1 GiB)";
  }
  const std::string where = "after the image, read from the file: ";
  // The comparison is strict, so a payload of exactly the threshold counts as one that could have
  // gone into the image and gets the last text.
  if (source.payload_size() > kPayloadPlacementThreshold) {
    return where + "a payload over 1 GiB stays out of the image, since Windows loads no image of 2 GiB or more";
  }
  return where + "a payload of at most 1 GiB placed there by a build with a lower threshold, for tests";
}

std::string ratio(std::uint64_t compressed, std::uint64_t content) {
  // Avoids a division by zero for entries that are all empty. Otherwise the figure is compressed
  // size over content, so 250 bytes read for 1000 bytes of content give "25.0 %", and a smaller
  // figure means better compression.
  if (content == 0) return "none (no content)";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(compressed) /
                                                  static_cast<double>(content));
  return text;
}

}  // namespace

int run_list(const std::vector<std::string>& args, Console& console) {
  const ParsedArgs parsed = parse(args, {});
  if (parsed.help) {
    console.out << kListHelp;
    return kExitSuccess;
  }
  const PayloadSource source = load_single_file(args, parsed);
  ListingVisitor lister(console.out);
  // The visitor prints each entry while the payload is being decoded. When a defect turns up, the
  // entries before it are therefore already on the screen, followed by the mode line and then the
  // defect.
  const PayloadReport report = inspect_source(source, lister);
  print_mode(console.out, lister.first());
  return report.defect != nullptr ? report_defect(report, console) : kExitSuccess;
}

int run_verify(const std::vector<std::string>& args, Console& console) {
  const ParsedArgs parsed = parse(args, {});
  if (parsed.help) {
    console.out << kVerifyHelp;
    return kExitSuccess;
  }
  const PayloadSource source = load_single_file(args, parsed);
  NameAuditVisitor auditor(console);
  // The visitors form a chain: `inspect_source` calls `library`, which checks the first entry and
  // passes the records and data on to `auditor`. `auditor` must outlive `library`, which holds a
  // reference to it. Its warnings do not affect the exit status.
  FirstEntryCheck library(auditor);
  const PayloadReport report = inspect_source(source, library);
  // Has to come before the check of the first entry: when the payload breaks off inside that
  // entry, `problem()` is empty and says nothing about it.
  if (report.defect != nullptr) return report_defect(report, console);
  if (const std::string problem = library.problem(); !problem.empty()) {
    console.out << "the first entry " << problem << '\n';
    return kExitBadInput;
  }
  console.out << "ok: " << report.records << (report.records == 1 ? " entry, " : " entries, ")
              << report.content_bytes << " content bytes, " << report.compressed_bytes_read
              << " compressed bytes read\n";
  print_mode(console.out, library.first_name());
  std::string formats;
  // Joins the pairs in the order in which `format_versions` added them, giving for example
  // "container 1, payload locator 1, kit 1".
  for (const auto& [format, version] : format_versions(source)) {
    formats += (formats.empty() ? "" : ", ") + format + " " + version;
  }
  console.out << "formats: " << formats << '\n';
  return kExitSuccess;
}

int run_extract(const std::vector<std::string>& args, Console& console) {
  const ParsedArgs parsed = parse(args, {});
  if (parsed.help) {
    console.out << kExtractHelp;
    return kExitSuccess;
  }
  if (parsed.positional.size() != 2) throw Failure(Failure::usage, "extract needs a file and a folder");
  const PayloadSource source = load_payload_source(fs::u8path(parsed.positional[0]));
  const fs::path folder = fs::u8path(parsed.positional[1]);
  const ExtractOutcome outcome = extract_payload(source, folder);
  // The outcomes are tested in order of weight: a defect hides refusals, and refusals hide
  // replacement notes. The first two end the command with nothing written; the notes accompany a
  // successful extraction.
  if (outcome.report.defect != nullptr) {
    print_problem(console, "nothing extracted: the payload is defective");
    return report_defect(outcome.report, console);
  }
  if (!outcome.refusals.empty()) {
    for (const std::string& refusal : outcome.refusals) print_problem(console, refusal);
    // `refused` counts them all while `refusals` may hold fewer texts. With 25 refused and 20
    // texts, the line reads "... and 5 more", and the closing line still gives 25.
    if (outcome.refused > outcome.refusals.size()) {
      print_problem(console, "... and " + std::to_string(outcome.refused - outcome.refusals.size()) + " more");
    }
    print_problem(console, "nothing extracted: " + std::to_string(outcome.refused) +
                               (outcome.refused == 1 ? " entry refused" : " entries refused"));
    return kExitBadInput;
  }
  // Notes go out through `print_problem` like errors, but they leave the exit status at success.
  // `replacing` and `replacements` relate as the count and the texts of the refusals do.
  for (const std::string& note : outcome.replacements) print_problem(console, "note: " + note);
  if (outcome.replacing > outcome.replacements.size()) {
    print_problem(console, "note: ... and " + std::to_string(outcome.replacing - outcome.replacements.size()) +
                               " more records replace an earlier file");
  }
  console.out << "extracted " << outcome.files_written
              << (outcome.files_written == 1 ? " file (" : " files (") << outcome.bytes_written
              << " bytes) into " << display_path(folder) << '\n';
  return kExitSuccess;
}

int run_info(const std::vector<std::string>& args, Console& console) {
  const ParsedArgs parsed = parse(args, {});
  if (parsed.help) {
    console.out << kInfoHelp;
    return kExitSuccess;
  }
  const PayloadSource source = load_single_file(args, parsed);
  std::ostream& out = console.out;
  out << "file: " << display_path(fs::u8path(parsed.positional[0])) << " ("
      << (source.image ? "launcher executable, " : "payload file, ") << source.file_size
      << " bytes)\n";
  // Printed before the payload is decoded, so an executable with a defective payload is still
  // described in full. The four calls dereference `source.bytes` or `source.image` and must stay
  // inside this test.
  if (source.image) {
    describe_image(*source.image, *source.bytes, out);
    describe_signature(*source.bytes, out);
    describe_run_location(source, out);
    describe_failure_reporting(source, out);
  }
  out << "formats\n";
  for (const auto& [format, version] : format_versions(source)) line(out, format, version);

  FirstNameVisitor counter;  // the report counts the records
  // Decodes the whole payload before the figures below are printed, since they come from the
  // report. On a defect the report covers what was read up to that point.
  const PayloadReport report = inspect_source(source, counter);
  out << "payload\n";
  // Behind a locator of a later version the payload's place is unknown.
  if (source.image && source.locator_version.value_or(0) <= PAYLOAD_LOCATOR_VERSION) {
    line(out, "file offset", std::to_string(source.payload_offset));
    line(out, "placement", placement_text(source));
  }
  line(out, "declared length", std::to_string(source.declared_length) + " bytes after the magic");
  // A payload no longer than its magic holds no frame, so the line is left out.
  if (source.payload_size() > PAYLOAD_MAGIC_LENGTH) {
    line(out, "frame window", frame_window(source));
  }
  line(out, "entries", std::to_string(report.records));
  line(out, "content bytes", std::to_string(report.content_bytes));
  line(out, "compressed bytes", std::to_string(report.compressed_bytes_read) + " read");
  line(out, "ratio", ratio(report.compressed_bytes_read, report.content_bytes));
  // Missing when no record was reached, since the mode depends on the first entry's name.
  if (counter.first()) line(out, "mode", application_mode(*counter.first()));
  // The defect comes last, below figures that then describe only the part before it, and it turns
  // the exit status into that of bad input.
  return report.defect != nullptr ? report_defect(report, console) : kExitSuccess;
}

}  // namespace vornix::packer
