/*
 * Runs a program as a child process, waits for it and returns its exit code and output. The output
 * goes through the log file, so nothing has to be drained while the child runs, and it is read
 * back once the child has ended. Windows gets one quoted command line; POSIX forks and execs, with
 * one pipe for the secret and another that reports a failed exec. The variant that throws builds
 * on the plain one and turns a failed start or a nonzero status into a Failure.
 */
#include "packer/tool_process.h"

#include <fstream>
#include <iterator>

#include "packer/file_access.h"
#include "resources/failure.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "packer/interrupt_cleanup.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

std::string read_log(const fs::path& log) {
  std::ifstream in;
  files::open(in, log, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
std::wstring widen(const std::string& utf8) { return fs::u8path(utf8).wstring(); }
#endif

}  // namespace

#ifdef _WIN32
std::wstring quote_windows_argument(const std::wstring& argument) {
  // Backslashes alone need no quoting, since they are special only before a quote: C:\a\b passes
  // unchanged.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Only now is it known what the held backslashes precede. One before a quote becomes three and
    // the quote, read back as one backslash and a literal quote; before another character they
    // stay as they are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}
#endif

ToolResult run_tool_process(const std::vector<std::string>& argv, const fs::path& working_folder,
                            const fs::path& log, const std::string* secret) {
  ToolResult result;
#ifdef _WIN32
  std::wstring line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += L' ';
    line += quote_windows_argument(widen(argument));
  }
  // The child can use the log and NUL handles only if they are inheritable and CreateProcessW is
  // told to inherit.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = CreateFileW(extended_path(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    return result;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(nullptr /* application: taken from the command line */,
                                      line.data(), nullptr, nullptr, TRUE /* inherit handles */,
                                      CREATE_NO_WINDOW, nullptr /* this environment */,
                                      working_folder.wstring().c_str(), &startup, &process);
  CloseHandle(output);
  CloseHandle(input);
  if (!created) return result;
  result.started = true;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  // A crash code such as 0xC0000005 turns negative in the cast, which run_tool_or_fail reports as
  // an abnormal end.
  if (GetExitCodeProcess(process.hProcess, &code)) result.exit_code = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
#else
  // The secret waits in a pipe's buffer (it is smaller than any pipe's), its writing end
  // closed, so that the program reads it and then the end of the file.
  int secret_pipe[2] = {-1, -1};
  if (secret != nullptr) {
    if (secret->size() > 4096 || pipe2(secret_pipe, O_CLOEXEC) != 0) return result;
    const bool written = write(secret_pipe[1], secret->data(), secret->size()) == static_cast<ssize_t>(secret->size());
    close(secret_pipe[1]);
    if (!written) {
      close(secret_pipe[0]);
      return result;
    }
  }
  const auto close_secret = [&] {
    if (secret_pipe[0] >= 0) close(secret_pipe[0]);
  };
  // A pipe that the child closes on a successful exec tells a failed start apart.
  int status_pipe[2];
  if (pipe(status_pipe) != 0) {
    close_secret();
    return result;
  }
  fcntl(status_pipe[1], F_SETFD, FD_CLOEXEC);
  const pid_t child = fork();
  if (child < 0) {
    close(status_pipe[0]);
    close(status_pipe[1]);
    close_secret();
    return result;
  }
  if (child == 0) {
    close(status_pipe[0]);
    release_interrupt_signals_in_child();
    // Opened before chdir, so a relative log path counts from the parent's current folder, not
    // from `working_folder`.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out >= 0 && in >= 0 && chdir(working_folder.c_str()) == 0) {
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      // dup2 of a descriptor onto itself would change nothing and leave close-on-exec set, so the
      // flag is cleared by hand.
      if (secret_pipe[0] == 3) fcntl(3, F_SETFD, 0);  // kSecretPath, kept open across exec
      if (secret_pipe[0] >= 0 && secret_pipe[0] != 3) dup2(secret_pipe[0], 3);  // clears close-on-exec
      std::vector<char*> pointers;
      for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
      pointers.push_back(nullptr);
      execvp(pointers[0], pointers.data());
    }
    const char failed = 1;
    (void)!write(status_pipe[1], &failed, 1);
    // Leaves without running the exit handlers or flushing the stream buffers copied from the
    // parent.
    _exit(127);
  }
  // The parent's writing end must go first, or the read below would never see the end of the pipe
  // after a successful exec.
  close(status_pipe[1]);
  close_secret();
  char failed = 0;
  // One byte means that the child got past execvp or never reached it; a successful exec closes
  // the pipe and read returns 0.
  const bool exec_failed = read(status_pipe[0], &failed, 1) == 1;
  close(status_pipe[0]);
  int status = 0;
  // The child is reaped even after a failed exec, so that no zombie stays; a wait interrupted by a
  // signal starts again.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (exec_failed) return result;
  result.started = true;
  // A child ended by a signal keeps the exit code -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
#endif
  result.output = read_log(log);
  return result;
}

void run_tool_or_fail(const std::vector<std::string>& argv, const fs::path& working_folder,
                      const fs::path& log, const char* what, const std::string* secret) {
  const ToolResult result = run_tool_process(argv, working_folder, log, secret);
  if (!result.started) throw Failure(Failure::input, argv[0], std::string("cannot be started (") + what + ")");
  if (result.exit_code != 0) {
    std::string message = argv[0] + " failed while " + what;
    message += result.exit_code < 0 ? " (ended abnormally)" : " (exit status " + std::to_string(result.exit_code) + ")";
    if (!result.output.empty()) message += ":\n" + result.output;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw Failure(Failure::input, message);
  }
}

}  // namespace vornix::packer
