// Helpers for the host side's tests: temporary folders, files, and real processes with
// their exit code and both streams.
#ifndef VORNIX_TESTS_HOST_SUPPORT_FILES_AND_PROCESSES_H
#define VORNIX_TESTS_HOST_SUPPORT_FILES_AND_PROCESSES_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vornix::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes);  // creates parent folders
std::string read_file(const fs::path& path);
std::vector<fs::path> files_in(const fs::path& folder);  // plain listing, no recursion

struct RunResult {
  int exit_code = -1;  // -1 if the process did not exit normally
  bool timed_out = false;  // ended by the runner after RunOptions::timeout_seconds
  std::string out;
  std::string err;
};

struct RunOptions {
  fs::path working_folder;  // empty: this process's
  // Variables to set in the program's environment (an empty value removes the variable).
  std::vector<std::pair<std::string, std::string>> environment;
  // A program still running after this long is killed (SIGKILL); the result says so.
  int timeout_seconds = 300;
};

// Runs a program with stdin from `stdin_path` (or /dev/null) and both streams captured, and
// waits for its end up to the options' time-out.
RunResult run(const std::vector<std::string>& argv, const std::string& stdin_path = "/dev/null",
              const RunOptions& options = {});
}  // namespace vornix::test

#endif
