// Helpers for the packer's tests: temporary folders, files, real processes, and containers
// and payloads assembled by hand.
#ifndef VORNIX_TESTS_PACKER_SUPPORT_H
#define VORNIX_TESTS_PACKER_SUPPORT_H

#include <cstdint>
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
  std::string out;
  std::string err;
};

struct RunOptions {
  fs::path working_folder;  // empty: this process's
  // Variables to set in the program's environment (an empty value removes the variable).
  std::vector<std::pair<std::string, std::string>> environment;
};

// Runs a program with stdin from `stdin_path` (or /dev/null) and both streams captured.
RunResult run(const std::vector<std::string>& argv, const std::string& stdin_path = "/dev/null",
              const RunOptions& options = {});
// Runs the vornix-onefile tool built with these tests.
RunResult run_tool(std::vector<std::string> args, const RunOptions& options = {});
// Runs the zstd command-line program with `args`.
RunResult run_zstd(std::vector<std::string> args);

using Record = std::pair<std::u16string, std::string>;  // name, data

// Container bytes: each record as name units, 0x0000, 64-bit size, data; then the end marker.
std::string container_of(const std::vector<Record>& records, bool end_marker = true);
// Parses a container that must be complete and followed by nothing.
std::vector<Record> parse_container(const std::string& bytes);

// Compresses bytes with the zstd program (reading a file, so the size is known, unless
// `from_stdin`) and returns the frames it writes.
std::string zstd_compress(const std::string& bytes, const std::vector<std::string>& options,
                          bool from_stdin = false);
// Decompresses a payload file's frame (skipping the magic) with the zstd program.
std::string zstd_decompress_payload(const fs::path& payload);

}  // namespace vornix::test

#endif
