// Running another program (the signing tool of `build --sign`) as a child process.
#ifndef VORNIX_PACKER_TOOL_PROCESS_H
#define VORNIX_PACKER_TOOL_PROCESS_H

#include <filesystem>
#include <string>
#include <vector>

namespace vornix::packer {

struct ToolResult {
  bool started = false;  // false: the program could not be started at all
  int exit_code = -1;    // -1 when it did not exit normally (a signal, for instance)
  std::string output;    // standard output and standard error together
};

#ifndef _WIN32
// The path under which a program run with a secret reads it: a pipe that holds the secret
// and nothing else, so that it never lies in a file that a signal or crash could leave behind.
inline constexpr const char* kSecretPath = "/dev/fd/3";
#endif

// Runs argv[0] (a path, or a name looked up in PATH) with the arguments argv[1...] in the
// folder `working_folder`, standard input empty, standard output and error captured through
// the file `log` (which is overwritten and left in place), and waits for it to end. On POSIX a
// `secret` (at most 4096 bytes, possibly none) is readable by the program at kSecretPath.
ToolResult run_tool_process(const std::vector<std::string>& argv,
                            const std::filesystem::path& working_folder,
                            const std::filesystem::path& log, const std::string* secret = nullptr);

// run_tool_process, and an input Failure when the program cannot be started or exits with a
// status other than 0: "<program> failed while <what> (exit status N):" and its output.
void run_tool_or_fail(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                      const std::filesystem::path& log, const char* what, const std::string* secret = nullptr);

#ifdef _WIN32
// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds a
// blank, tab, line feed, vertical tab or quote (or is empty), quotes escaped, and the
// backslashes before a quote or the closing quote doubled.
std::wstring quote_windows_argument(const std::wstring& argument);
#endif

}  // namespace vornix::packer

#endif
