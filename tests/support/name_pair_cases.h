// The pairs of entry names in name_pair_cases.txt, beside this header, and whether Windows
// takes each pair as one name: the one table that the packer's tests (pack, verify, extract)
// and the launcher's (its files under Wine) are held to.
#ifndef VORNIX_TEST_NAME_PAIR_CASES_H
#define VORNIX_TEST_NAME_PAIR_CASES_H

#include <sstream>
#include <string>
#include <vector>

namespace vornix_test {

struct NamePairCase {
  std::string first, second;  // UTF-8
  bool same_on_windows;
  bool same_under_wine;
  std::string note;
};

// The table's text as read from the file; lines starting with '#' and empty lines are skipped.
inline std::vector<NamePairCase> parse_name_pair_cases(const std::string& text) {
  std::vector<NamePairCase> cases;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    if (fields.size() != 5) return {};  // a damaged table gives no cases, which the tests refuse
    cases.push_back({fields[0], fields[1], fields[2] == "same", fields[3] == "same", fields[4]});
  }
  return cases;
}

}  // namespace vornix_test

#endif
