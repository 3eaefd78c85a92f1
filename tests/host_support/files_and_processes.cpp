/*
 * Gives tests scratch folders, whole-file reads and writes, and child processes run to their end.
 * The run function builds on the other helpers: the child writes its two output streams to files
 * in a TempDir, which are read back only after the child has been reaped, so a talkative child
 * never blocks on a full pipe. A helper's own failure is thrown, whereas a child's failure or
 * time-out is told in RunResult.
 */
#include "files_and_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vornix::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vornix-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and the
  // final name is known only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A throw from a destructor would end the test program, so a folder that cannot be removed is
  // left behind silently.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

RunResult run(const std::vector<std::string>& argv, const std::string& stdin_path,
              const RunOptions& options) {
  TempDir streams;
  const std::string out_path = (streams / "out").string(), err_path = (streams / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!options.working_folder.empty()) {
    // The child performs these actions in the order added: a relative stdin_path still counts from
    // this process's folder, a relative program path from the new one.
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    bool replaced = false;
    for (const auto& [name, value] : options.environment) {
      // The compared length includes the "=", so that setting HOME does not also drop HOMEPAGE.
      replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!replaced) variables.push_back(entry);
  }
  for (const auto& [name, value] : options.environment) {
    if (!value.empty()) variables.push_back(name + "=" + value);
  }
  std::vector<char*> environment;
  // Pointers are taken only once the list is complete, as a growing vector may move its strings.
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  pid_t pid;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int spawned =
      posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  RunResult result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child may exit normally between the last poll and the kill; timed_out makes that -1 too.
  result.exit_code = WIFEXITED(status) && !result.timed_out ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  if (result.timed_out) {
    result.err += "\n[killed by the test after " + std::to_string(options.timeout_seconds) + " s]\n";
  }
  return result;
}

}  // namespace vornix::test
