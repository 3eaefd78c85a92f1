// Reading what the fixture application reports, and what its payload's list says the
// extraction directory must hold. Shared by the launcher's end-to-end tests.
#ifndef VORNIX_TESTS_LAUNCHER_FIXTURE_REPORT_H
#define VORNIX_TESTS_LAUNCHER_FIXTURE_REPORT_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace vornix_test {

// An argument as the report writes it: control characters and backslashes as escapes, so
// that every argument stays on its line.
std::string escaped_argument(const std::string& text);
// "key=value" lines of the fixture application's report.
std::map<std::string, std::string> report_values(const std::string& out);
// The "file <relative path> <size> <fnv1a-64>" lines, without "file ", sorted; without the
// line of the run's marker (vornix-onefile.run), whose content differs in every run.
std::vector<std::string> report_files(const std::string& out);
// Whether the report lists the run's marker.
bool report_lists_run_marker(const std::string& out);
// The same lines for every entry of the launcher's <name>.list beside the test, a later
// record with the same name replacing an earlier one.
std::vector<std::string> expected_files(const char* name);
// The payload's SHA-256 as hex, from <name>.sha256 beside the test (written by the build).
std::string payload_hash(const char* name);

// The fixture application's ways of ending, and the status that each must give whoever
// started the launcher: the application's exit code whole (a negative one too), and
// fail-fast's status.
struct Ending {
  std::vector<std::wstring> arguments;
  unsigned long status;
};
extern const std::vector<Ending> kEndings;

// The two events of the fixture application's "hold": it sets NAME_ready once it runs, and
// returns once NAME_go is set.
struct Hold {
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  std::wstring name;
  void* ready;
  void* go;
};

}  // namespace vornix_test

#endif
