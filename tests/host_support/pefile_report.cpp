#include "pefile_report.h"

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

}  // namespace vornix::test
