// Replays the committed regression inputs of one fuzz target without the fuzzing engine:
//
//   fuzz_<target> EXPECTED FOLDER
//
// Every file of FOLDER goes through the target, and its outcome must be the one that
// EXPECTED (lines "<folder name>/<file name><TAB><outcome>") records for it. A missing or
// empty folder, an input without a recorded outcome and a different outcome all fail, so
// that a replay that ran nothing can never pass. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer (the sanitized host build of scripts/test.sh), a read past the
// input's bytes ends the replay as well.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_outcome.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " EXPECTED FOLDER\n";
    return 2;
  }
  std::map<std::string, std::string> expected;
  std::ifstream table(argv[1]);
  if (!table) {
    std::cerr << "cannot read the expected outcomes " << argv[1] << "\n";
    return 1;
  }
  for (std::string line; std::getline(table, line);) {
    const std::size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    expected[line.substr(0, tab)] = line.substr(tab + 1);
  }

  const fs::path folder = argv[2];
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (ec || files.empty()) {
    std::cerr << "no inputs to replay in " << folder.string() << (ec ? ": " + ec.message() : "") << "\n";
    return 1;
  }
  int failures = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string outcome = fuzz_outcome(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::string key = folder.filename().string() + "/" + file.filename().string();
    const auto recorded = expected.find(key);
    if (recorded == expected.end()) {
      std::cerr << key << ": no recorded outcome; this replay gave\n" << key << "\t" << outcome << "\n";
      ++failures;
    } else if (recorded->second != outcome) {
      std::cerr << key << ": expected\n  " << recorded->second << "\nbut got\n  " << outcome << "\n";
      ++failures;
    } else {
      std::cout << "replayed " << key << " (" << bytes.size() << " bytes): " << outcome << "\n";
    }
  }
  return failures == 0 ? 0 : 1;
}
