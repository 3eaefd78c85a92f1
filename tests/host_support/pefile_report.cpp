/*
 * Turns executables into lines of text through a Python script and works on those lines: picks
 * them by kind, builds the ones a version block should give, and compares two executables meant to
 * differ only in their file name. That comparison goes from report lines to section contents, then
 * resources, then raw bytes, and collects what it finds in one string, so an empty result means
 * that no unexpected difference was found.
 */
#include "pefile_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace vornix::test {

std::string pefile_report(const fs::path& executable, const fs::path& data_folder) {
  std::vector<std::string> argv = {PEFILE_PYTHON3, PEFILE_REPORT_SCRIPT, executable.string()};
  if (!data_folder.empty()) argv.push_back(data_folder.string());
  const RunResult result = run(argv);
  if (result.exit_code != 0) throw std::runtime_error("pefile_report.py failed:\n" + result.err);
  return result.out;
}

std::string report_lines(const std::string& report, const std::string& kind) {
  std::istringstream lines(report);
  std::string selected;
  for (std::string line; std::getline(lines, line);) {
    // The space after the kind is part of the match: "string" selects "string InternalName app"
    // but not "strings 000004b0".
    if (line.compare(0, kind.size() + 1, kind + " ") == 0) selected += line + "\n";
  }
  return selected;
}

std::string expected_version_lines(const std::string& version,
                                   const std::vector<std::pair<std::string, std::string>>& strings) {
  unsigned parts[4] = {};
  char end = 0;
  if (std::sscanf(version.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4) {
    throw std::invalid_argument("not a version a.b.c.d: " + version);
  }
  const std::uint32_t most = parts[0] << 16 | parts[1], least = parts[2] << 16 | parts[3];
  // VS_FIXEDFILEINFO as build writes it for every application.
  const struct {
    const char* field;
    std::uint32_t value;
  } fixed[] = {
      {"Signature", 0xFEEF04BD},
      {"StrucVersion", 0x10000},
      {"FileVersionMS", most},
      {"FileVersionLS", least},
      {"ProductVersionMS", most},
      {"ProductVersionLS", least},
      {"FileFlagsMask", 0x3F},
      {"FileFlags", 0},
      {"FileOS", 4},    // VOS__WINDOWS32
      {"FileType", 1},  // VFT_APP
      {"FileSubtype", 0},
      {"FileDateMS", 0},
      {"FileDateLS", 0},
  };
  std::ostringstream lines;
  for (const auto& [field, value] : fixed) lines << "fixed " << field << " " << value << "\n";
  lines << "strings 000004b0\n";  // language neutral, Unicode
  for (const auto& [key, value] : strings) lines << "string " << key << " " << value << "\n";
  lines << "translation 0x0000 0x04b0\n";
  return lines.str();
}


namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// "section NAME VA VIRTUAL_SIZE RAW_OFFSET RAW_SIZE CHARACTERISTICS"
struct ReportedSection {
  std::string name;
  std::size_t raw_offset = 0, raw_size = 0;
};

std::vector<ReportedSection> sections_of(const std::string& report) {
  std::vector<ReportedSection> sections;
  for (const std::string& line : lines_of(report_lines(report, "section"))) {
    std::istringstream words(line);
    std::string word;
    ReportedSection section;
    std::size_t address = 0, virtual_size = 0;
    // The leading word, the address and the virtual size are read only to reach the raw offset and
    // size behind them.
    words >> word >> section.name >> address >> virtual_size >> section.raw_offset >> section.raw_size;
    sections.push_back(section);
  }
  return sections;
}

}  // namespace

std::string differences_beyond_the_name(const fs::path& original, const fs::path& renamed,
                                        const std::string& file_name) {
  // Drops the last four characters, as "app.exe" becomes "app"; a name of four characters or fewer
  // stays whole.
  const std::string stem = file_name.size() > 4 ? file_name.substr(0, file_name.size() - 4) : file_name;
  // Report lines that another name may change: to what ("" for any value), by their beginning.
  const struct {
    const char* line;
    std::string value;
  } kMayChange[] = {
      {"string OriginalFilename ", file_name},
      {"string InternalName ", stem},
      {"checksum ", ""},
      {"image ", ""},          // the size of the image and of its initialized data
      {"section .rsrc ", ""},  // its sizes
      {"directory 2 ", ""},    // the resource directory's size
      {"resource 16 ", ""},    // the version block's size
  };
  const TempDir data;
  const fs::path files[] = {original, renamed};
  std::string reports[2];
  std::string bytes[2];
  for (int i = 0; i < 2; ++i) {
    // Each executable gets its own folder, since resources with the same type, ID and language
    // would otherwise overwrite each other.
    fs::create_directories(data / std::to_string(i));
    reports[i] = pefile_report(files[i], data / std::to_string(i));
    bytes[i] = read_file(files[i]);
  }

  std::string problems;
  const std::vector<std::string> before = lines_of(reports[0]), after = lines_of(reports[1]);
  if (before.size() != after.size()) problems += "the reports have " + std::to_string(before.size()) +
                                                 " and " + std::to_string(after.size()) + " lines\n";
  bool sizes_changed = false;  // a line of the table that may take any value did
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    std::string expected = before[i];
    for (const auto& rule : kMayChange) {
      if (!starts_with(before[i], rule.line)) continue;
      // A rule with a value demands it: for "new.exe" the line must read "string OriginalFilename
      // new.exe", whatever the original said. A rule without one accepts the renamed file's line,
      // provided it begins the same way; otherwise the bare beginning is expected and the mismatch
      // is reported.
      expected = rule.value.empty() && starts_with(after[i], rule.line) ? after[i] : rule.line + rule.value;
      // A new checksum moves no bytes, so it does not rule out the byte comparison at the end,
      // which skips that field.
      sizes_changed |= rule.value.empty() && rule.line != std::string("checksum ") && after[i] != before[i];
    }
    if (after[i] != expected) problems += "\"" + after[i] + "\" where \"" + expected + "\" was meant\n";
  }

  const std::vector<ReportedSection> sections[] = {sections_of(reports[0]), sections_of(reports[1])};
  for (std::size_t i = 0; i < std::min(sections[0].size(), sections[1].size()); ++i) {
    // The resource section may change with the name, so its contents are compared resource by
    // resource below.
    if (sections[0][i].name == ".rsrc") continue;
    const auto content = [&](int file) {
      // Each file is cut at its own raw offset, so a section that merely moved still compares
      // equal here.
      return bytes[file].substr(sections[file][i].raw_offset, sections[file][i].raw_size);
    };
    if (content(0) != content(1)) problems += "section " + sections[0][i].name + " differs\n";
  }
  for (const fs::path& resource : files_in(data / "0")) {  // TYPE-ID-LANGUAGE.bin
    // The dash belongs to the prefix, so that a type such as 160 is still compared.
    if (starts_with(resource.string(), "16-")) continue;      // the version block
    if (read_file(data / "0" / resource) != read_file(data / "1" / resource)) {
      problems += "resource " + resource.string() + " differs\n";
    }
  }

  // Offsets can be compared one to one only while nothing has changed size; otherwise everything
  // behind the change could be shifted and differ.
  if (!sizes_changed && bytes[0].size() == bytes[1].size()) {
    // Without a resource section both numbers stay 0, the range is empty and no byte is excused by
    // it.
    ReportedSection resources;
    for (const ReportedSection& section : sections[0]) {
      if (section.name == ".rsrc") resources = section;
    }
    // The checksum field: 64 bytes into the optional header, which follows the 24 bytes of
    // "PE\0\0" and the file header at the offset that the DOS header gives at 0x3C.
    std::size_t checksum = 24 + 64;
    // Assembles the little-endian offset byte by byte: 80 00 00 00 gives 128, which puts the
    // checksum at 128 + 88 = 216. The cast to unsigned char keeps bytes from 0x80 up from being
    // sign-extended.
    for (int k = 0; k < 4; ++k) checksum += static_cast<std::size_t>(static_cast<unsigned char>(bytes[0].at(0x3C + k))) << (8 * k);
    for (std::size_t i = 0; i < bytes[0].size(); ++i) {
      const bool in_resources = i >= resources.raw_offset && i < resources.raw_offset + resources.raw_size;
      const bool in_checksum = i >= checksum && i < checksum + 4;
      if (bytes[0][i] != bytes[1][i] && !in_resources && !in_checksum) {
        problems += "byte " + std::to_string(i) + " differs\n";
        // The first stray byte is enough to fail, and stopping there keeps the message short.
        break;
      }
    }
  }
  return problems;
}

}  // namespace vornix::test
