// Windows-side test driver: starts a real process the way a user's shell would, with
// chosen arguments, environment and standard handles, and reads back its 32-bit exit
// code and what it wrote to standard output and standard error.
//
// Every process is started suspended inside a job object that kills its whole tree
// when the job is closed, and is waited on with a time-out: a launcher that fails to
// recognise its parent would otherwise start children without end.
#ifndef VORNIX_TESTS_SUPPORT_PROCESS_RUNNER_H
#define VORNIX_TESTS_SUPPORT_PROCESS_RUNNER_H

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vornix_test {

enum class StandardHandles {
  kFiles,  // stdout and stderr go to files that the result returns; stdin is NUL
  kNone,   // the process gets no standard handles at all, as from a desktop shell
  kConsole,  // none are passed: a console program uses its console's (see creation_flags)
};

struct ProcessRun {
  std::wstring program;  // application name; the command line's first argument is separate
  std::vector<std::wstring> arguments;  // quoted into the command line after the program
  std::optional<std::wstring> raw_command_line;  // replaces the quoted arguments when set
  // Changes to this process's environment for the child: a value sets, nullopt removes.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;
  StandardHandles handles = StandardHandles::kFiles;
  // With kFiles: standard input is a file of these bytes instead of NUL.
  std::optional<std::string> input;
  std::wstring working_directory;  // empty: this process's current directory
  DWORD timeout_ms = 60000;
  // The guarding job lets the process's own children leave it silently: for a process
  // that puts its children in a job of its own, which it could not inside this one.
  bool children_leave_job = false;
  DWORD creation_flags = 0;  // added to the driver's own, such as CREATE_NEW_CONSOLE
  // Called while the process is created but has not run an instruction yet.
  std::function<void(const PROCESS_INFORMATION&)> before_resume;
  // Called once the process runs, before the driver waits for its end.
  std::function<void(const PROCESS_INFORMATION&)> while_running;
};

struct ProcessResult {
  DWORD exit_code = 0;
  DWORD process_id = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

ProcessResult run_process(const ProcessRun& run);

// A process started as run_process starts it, for a test that acts on it while it runs.
// Destroying it unfinished ends its job.
class RunningProcess {
 public:
  explicit RunningProcess(const ProcessRun& run);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  HANDLE process() const { return process_; }
  DWORD id() const { return id_; }
  // Waits up to the run's time-out, then reads the exit code and both streams.
  ProcessResult finish();

 private:
  ProcessRun run_;
  std::wstring capture_dir_;
  HANDLE job_ = nullptr, process_ = nullptr, out_ = nullptr, err_ = nullptr;
  DWORD id_ = 0;
};

// A scratch folder below %TEMP% holding canary files, to be the current directory of
// every launcher a test starts: whatever a faulty clean-up deletes there shows.
class CanaryDirectory {
 public:
  CanaryDirectory();
  ~CanaryDirectory();
  const std::wstring& path() const { return path_; }
  // Every canary is there with its content; the message names what is not.
  std::string damage() const;

 private:
  std::wstring path_;
};

// Quotes one argument so that CommandLineToArgvW and the C runtime give it back unchanged.
std::wstring quote_argument(const std::wstring& argument);

// Directory of the running test executable, without a trailing backslash.
std::wstring executable_directory();
// The executable <name>.exe beside the test, with a payload in its image; or, when ctest runs
// the case again with VORNIX_TEST_PAYLOAD_PLACEMENT=appended, its twin <name>_appended.exe,
// whose payload lies after the image.
std::wstring placed_executable(const std::string& name);
// Wine's path of a Windows path as a Unix program sees it; empty outside Wine.
std::string unix_path(const std::wstring& path);
// Runs a Unix shell command (Wine starts Unix programs like Windows ones) in
// working_directory and returns its exit status (255 when it gives none in time). Wine's
// handle of a Unix process tells neither its end nor its status, so the command writes its
// status to a file, which is awaited up to timeout_seconds.
unsigned long run_unix_command(const std::string& command, const std::wstring& working_directory,
                               int timeout_seconds = 60);
// %TEMP% as GetTempPathW gives it, without the trailing backslash.
std::wstring temp_directory();
// A new empty directory below %TEMP%.
std::wstring make_temp_directory(const std::wstring& prefix);
void remove_tree(const std::wstring& path);
bool path_exists(const std::wstring& path);
std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& bytes);
// Directories below %TEMP% whose names start with prefix.
std::vector<std::wstring> temp_entries_with_prefix(const std::wstring& prefix);
// The names in a folder, without "." and "..", sorted.
std::vector<std::wstring> entries_of(const std::wstring& folder);

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& text);
// A Linux path of the build tree (a path the build system names) as Wine's Z: drive shows it.
std::wstring windows_path(const char* linux_path);
// Makes link name the folder target: under Wine a Unix symbolic link (made with the
// system's ln, since Wine 8 makes no Windows links), on Windows a directory symbolic link.
// False when no link appeared within ten seconds.
bool make_directory_link(const std::wstring& link, const std::wstring& target);
// Removes such a link as a link, leaving what it names (under Wine, MoveFileExW and
// RemoveDirectoryW act on a Unix link's target). False when it is still there after ten
// seconds.
bool remove_directory_link(const std::wstring& link);

}  // namespace vornix_test

#endif
