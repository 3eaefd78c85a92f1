/*
 * Turns the fixture application's printed report and the build's payload list into the same sorted
 * text lines, so that a test can compare the two directly. Both sides depend on fixture_app.c: the
 * escapes, the "file " prefix and the FNV-1a hash must match what it prints. The events made here
 * also carry the names that its "hold" opens.
 */
#include "fixture_report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "process_runner.h"

namespace vornix_test {

const std::vector<Ending> kEndings = {
    {{L"exit", L"0"}, 0},
    {{L"exit", L"3"}, 3},
    {{L"exit", L"5"}, 5},
    {{L"exit", L"7"}, 7},
    {{L"exit", L"-1"}, 0xFFFFFFFF},
    {{L"abort"}, 0xC0000409},
};

std::string escaped_argument(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> report_values(const std::string& out) {
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    // Splits at the first '=', so a value may hold more of them. File lines are left out, since a
    // file name can contain '='; of a repeated key the first value stays.
    if (eq != std::string::npos && line.rfind("file ", 0) != 0) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

std::vector<std::string> report_files(const std::string& out) {
  std::vector<std::string> files;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("file ", 0) == 0 && line.rfind("file vornix-onefile.run ", 0) != 0) files.push_back(line.substr(5));
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool report_lists_run_marker(const std::string& out) {
  // The leading newline ties the match to the start of a line; the report opens with process_id,
  // so the marker is never its first line.
  return out.find("\nfile vornix-onefile.run ") != std::string::npos;
}

namespace {

unsigned long long fnv1a64(const std::string& bytes) {
  unsigned long long hash = 0xCBF29CE484222325ULL;
  // The unsigned type keeps bytes from 0x80 up from being sign-extended into the hash.
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001B3ULL;
  return hash;
}

}  // namespace

std::vector<std::string> expected_files(const char* name) {
  std::map<std::string, std::string> files;
  std::istringstream lines(read_file(executable_directory() + L"\\" + widen(name) + L".list"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    size_t eq = line.find('=');
    // Wine's Z: is the Unix root: "a/b=/x/y" gives the entry "a\b" and the source "Z:\x\y".
    std::string entry = line.substr(0, eq), source = "Z:" + line.substr(eq + 1);
    std::replace(entry.begin(), entry.end(), '/', '\\');
    std::replace(source.begin(), source.end(), '/', '\\');
    std::string bytes = read_file(widen(source));
    char digest[17];
    snprintf(digest, sizeof digest, "%016llx", fnv1a64(bytes));
    files[entry] = entry + " " + std::to_string(bytes.size()) + " " + digest;
  }
  std::vector<std::string> result;
  for (const auto& [entry, text] : files) result.push_back(text);
  // The map orders by entry alone, report_files by whole line: "a 0" sorts after "a", but its line
  // "a 0 3 ..." comes before "a 5 ...".
  std::sort(result.begin(), result.end());
  return result;
}

std::string payload_hash(const char* name) {
  // sha256sum's line: the 64 hex digits, then the file's name.
  return read_file(executable_directory() + L"\\" + widen(name) + L".sha256").substr(0, 64);
}

Hold::Hold() {
  static int counter = 0;
  name = L"vornix_hold_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(counter++);
  // Must exist before the application starts, which only opens the events and returns 66 without
  // them.
  ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"_ready").c_str());
  go = CreateEventW(nullptr, TRUE, FALSE, (name + L"_go").c_str());
}

// Closing does not set go: an application still holding would wait on.
Hold::~Hold() {
  CloseHandle(ready);
  CloseHandle(go);
}

}  // namespace vornix_test
