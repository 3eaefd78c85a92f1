#include "process_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <stdexcept>

namespace vornix_test {
namespace {

// Owns a Win32 handle for one scope. CreateFileW reports failure as INVALID_HANDLE_VALUE, which
// the constructor turns into null so that one test covers "no handle".
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value) CloseHandle(value);
  }
};

// Windows treats environment variable names without regard to case, so a change to PATH must also
// hit an entry spelled Path.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// The current environment with the run's changes applied, as a Unicode block.
std::vector<wchar_t> environment_block(const ProcessRun& run) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  wchar_t* strings = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated strings closed by an empty one, which ends the loop.
  for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
    std::wstring entry(p);
    size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
    if (eq == std::wstring::npos) continue;
    vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : run.environment) {
    // Old entries of the name go first, whether it is being set or removed, so a set replaces
    // instead of duplicating. Changes apply in order, and the last one for a name wins.
    for (auto it = vars.begin(); it != vars.end();) {
      it = same_name(it->first, name) ? vars.erase(it) : it + 1;
    }
    if (value) vars.emplace_back(name, *value);
  }
  std::vector<wchar_t> block;
  for (const auto& [name, value] : vars) {
    std::wstring entry = name + L"=" + value;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  // A second NUL closes the block: A=1 and B=2 become "A=1\0B=2\0\0".
  block.push_back(L'\0');
  return block;
}

// The child can use the handle only because it is marked inheritable. Full sharing lets the file
// be read while another process still holds it open. Failure comes back as INVALID_HANDLE_VALUE,
// not null.
HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::wstring windows_path(const char* linux_path) {
  std::wstring path = L"Z:" + widen(linux_path);
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
  return path;
}

namespace {

// A Unix program, started as Wine starts one; its handle tells neither its end nor its
// status, so the caller looks for its effect. False outside Wine.
bool start_unix_program(const wchar_t* program, const wchar_t* option, const std::vector<std::wstring>& paths) {
  using unix_name_function = char*(CDECL*)(const wchar_t*);
  // Only Wine's kernel32 exports this function, so its absence means real Windows, and callers
  // then take the native way.
  auto unix_name = reinterpret_cast<unix_name_function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return false;
  std::wstring command_line = std::wstring(program) + L" " + option;
  for (const std::wstring& path : paths) {
    char* name = unix_name(path.c_str());
    command_line += L" " + quote_argument(widen(name ? name : ""));
    // Wine allocates the name on the process heap and leaves it to the caller to free.
    HeapFree(GetProcessHeap(), 0, name);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW((std::wstring(L"Z:\\bin\\") + program).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return true;
}

// 500 rounds of 20 ms give a limit of about ten seconds.
bool await_existence(const std::wstring& path, bool exists) {
  for (int round = 0; round < 500; ++round) {
    if (path_exists(path) == exists) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

bool make_directory_link(const std::wstring& link, const std::wstring& target) {
  // ln takes the target before the link. A successful start says nothing about the outcome, hence
  // the wait for the link to appear.
  if (start_unix_program(L"ln", L"-s", {target, link})) return await_existence(link, true);
  return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

bool remove_directory_link(const std::wstring& link) {
  // Without -r, rm takes away the link itself and does not enter the folder it names.
  if (start_unix_program(L"rm", L"-f", {link})) return await_existence(link, false);
  return RemoveDirectoryW(link.c_str()) != 0;
}

std::wstring widen(const std::string& utf8) {
  // The conversion fails for a length of zero, so empty text returns early. Passing the length
  // explicitly keeps the terminating NUL out of the result.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n, nullptr, nullptr);
  return out;
}

// Backslashes are special only before a quote, so each run of them is counted first and written
// once the next character is known.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      // The run is doubled and one more backslash escapes the quote: x\"y has one backslash before
      // the quote and gets 1 * 2 + 1 = 3.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(argument[i]);
  }
  out.push_back(L'"');
  return out;
}

RunningProcess::RunningProcess(const ProcessRun& run) : run_(run) {
  std::wstring command_line;
  if (run.raw_command_line) {
    command_line = *run.raw_command_line;
  } else {
    command_line = quote_argument(run.program);
    for (const auto& argument : run.arguments) command_line += L" " + quote_argument(argument);
  }
  std::vector<wchar_t> writable(command_line.begin(), command_line.end());
  writable.push_back(L'\0');
  std::vector<wchar_t> env = environment_block(run);

  capture_dir_ = make_temp_directory(L"vornix_capture_");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = run.handles == StandardHandles::kConsole ? 0 : STARTF_USESTDHANDLES;
  Handle in_file;
  if (run.handles == StandardHandles::kFiles) {
    if (run.input) write_file(capture_dir_ + L"\\stdin.txt", *run.input);
    in_file.value = inheritable_file(run.input ? capture_dir_ + L"\\stdin.txt" : L"NUL", GENERIC_READ, OPEN_EXISTING);
    out_ = inheritable_file(capture_dir_ + L"\\stdout.txt", GENERIC_WRITE, CREATE_ALWAYS);
    err_ = inheritable_file(capture_dir_ + L"\\stderr.txt", GENERIC_WRITE, CREATE_ALWAYS);
    if (out_ == INVALID_HANDLE_VALUE || err_ == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("cannot create capture files");
    }
  }
  startup.hStdInput = in_file.value;
  startup.hStdOutput = out_;
  startup.hStdError = err_;

  job_ = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (run.children_leave_job) limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  PROCESS_INFORMATION info = {};
  // Under load Wine now and then fails a start with ERROR_INTERNAL_ERROR before the program
  // runs any of its code; such a start is tried again, any other failure ends the case.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(run.program.c_str(), writable.data(), nullptr, nullptr,
                       /*bInheritHandles=*/TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | run.creation_flags,
                       env.data(), run.working_directory.empty() ? nullptr : run.working_directory.c_str(),
                       &startup, &info)) {
      break;
    }
    DWORD code = GetLastError();
    if (code == ERROR_INTERNAL_ERROR && attempt < 3) {
      Sleep(200);
      continue;
    }
    // The destructor does not run for an object whose construction failed.
    CloseHandle(job_);
    job_ = nullptr;
    if (out_) CloseHandle(out_);
    if (err_) CloseHandle(err_);
    out_ = err_ = nullptr;
    remove_tree(capture_dir_);
    throw std::runtime_error("CreateProcessW failed for " + narrow(run.program) + ": " + std::to_string(code));
  }
  process_ = info.hProcess;
  id_ = info.dwProcessId;
  AssignProcessToJobObject(job_, process_);
  if (run.before_resume) run.before_resume(info);
  ResumeThread(info.hThread);
  if (run.while_running) run.while_running(info);
  CloseHandle(info.hThread);
}

// Waits for the started process alone, not for its children, so what a child writes afterwards is
// missing from the result.
ProcessResult RunningProcess::finish() {
  ProcessResult result;
  result.process_id = id_;
  if (WaitForSingleObject(process_, run_.timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateJobObject(job_, 0xDEAD);
    // Termination is asynchronous; this second wait lets the process end before its exit code is
    // read.
    WaitForSingleObject(process_, 5000);
  }
  GetExitCodeProcess(process_, &result.exit_code);
  if (out_) CloseHandle(out_);
  if (err_) CloseHandle(err_);
  // Nulled so that the destructor does not close them again.
  out_ = err_ = nullptr;
  if (run_.handles == StandardHandles::kFiles) {
    result.out = read_file(capture_dir_ + L"\\stdout.txt");
    result.err = read_file(capture_dir_ + L"\\stderr.txt");
  }
  return result;
}

// The order matters: closing the job ends the processes, the wait lets them let go of their files,
// and only then is the capture folder removed.
RunningProcess::~RunningProcess() {
  if (job_) CloseHandle(job_);  // ends whatever still runs in it
  if (process_) {
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
  }
  if (out_) CloseHandle(out_);
  if (err_) CloseHandle(err_);
  // Created by this object, under a name of its own.
  if (!capture_dir_.empty()) remove_tree(capture_dir_);
}

// The temporary lives until the result has been made; its destructor then ends leftover children
// in the job and deletes the capture files.
ProcessResult run_process(const ProcessRun& run) { return RunningProcess(run).finish(); }

namespace {

struct Canary {
  const wchar_t* name;
  const char* content;
};
const Canary kCanaries[] = {
    {L"canary_1.txt", "the current directory of whoever started the launcher\n"},
    {L"canary_2.dat", "must outlive every run\n"},
    {L"canary_folder\\canary_3.txt", "and so must folders in it\n"},
};

}  // namespace

CanaryDirectory::CanaryDirectory() : path_(make_temp_directory(L"vornix_canaries_")) {
  // Must come before the files, since write_file creates no folders and one canary lies in this
  // one.
  CreateDirectoryW((path_ + L"\\canary_folder").c_str(), nullptr);
  for (const Canary& canary : kCanaries) write_file(path_ + L"\\" + canary.name, canary.content);
}

CanaryDirectory::~CanaryDirectory() {
  // Only a folder this object made, and only when no link of a test points into it.
  if (damage().empty()) remove_tree(path_);
}

// Empty means that all is intact. Existence is tested first because read_file throws for a file it
// cannot open.
std::string CanaryDirectory::damage() const {
  std::string missing;
  for (const Canary& canary : kCanaries) {
    std::wstring file = path_ + L"\\" + canary.name;
    if (!path_exists(file) || read_file(file) != canary.content) missing += narrow(canary.name) + " ";
  }
  return missing.empty() ? std::string() : "canaries damaged or gone: " + missing;
}

std::wstring executable_directory() {
  wchar_t buffer[4096];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

// With name "app" and the variable set to "appended" this gives app_appended.exe; any other value,
// or none, gives app.exe.
std::wstring placed_executable(const std::string& name) {
  const char* placement = std::getenv("VORNIX_TEST_PAYLOAD_PLACEMENT");
  const bool appended = placement != nullptr && std::string(placement) == "appended";
  return executable_directory() + L"\\" + widen(name) + (appended ? L"_appended" : L"") + L".exe";
}

std::string unix_path(const std::wstring& path) {
  using unix_name_function = char*(CDECL*)(const wchar_t*);
  auto unix_name = reinterpret_cast<unix_name_function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(path.c_str());
  std::string result = name ? name : "";
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

unsigned long run_unix_command(const std::string& command, const std::wstring& working_directory,
                               int timeout_seconds) {
  std::wstring status_folder = make_temp_directory(L"vornix_unix_status_");
  ProcessRun run;
  run.program = L"Z:\\bin\\sh";
  // The semicolon makes echo run after a failing command too. A command that calls exit itself
  // skips the echo, and the caller gets 255 after the full wait.
  run.arguments = {L"-c", widen(command + "; echo $? > '" + unix_path(status_folder) + "/status'")};
  run.working_directory = working_directory;
  run_process(run);
  unsigned long status = 255;
  // 50 rounds of 20 ms make one second of the time-out.
  for (int round = 0; round < timeout_seconds * 50; ++round) {
    std::wstring file = status_folder + L"\\status";
    std::string text = path_exists(file) ? read_file(file) : "";
    // echo writes the newline last, so seeing it proves the number is complete and not the first
    // digits of a longer one.
    if (!text.empty() && text.back() == '\n') {
      status = std::stoul(text);
      break;
    }
    Sleep(20);
  }
  remove_tree(status_folder);
  return status;
}

std::wstring temp_directory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring path(buffer, n);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// The process id separates test processes running side by side, the tick count a later process
// that reuses an id, and the atomic counter calls within one process.
std::wstring make_temp_directory(const std::wstring& prefix) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    std::wstring path = temp_directory() + L"\\" + prefix + std::to_wstring(GetCurrentProcessId()) +
                        L"_" + std::to_wstring(GetTickCount()) + L"_" + std::to_wstring(counter++);
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    // A taken name is retried with the next counter value; any other error would recur forever, so
    // it throws.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create temp directory");
  }
}

// A missing path is no error, and failed deletions are not reported. Contents go before their
// folder, because RemoveDirectoryW removes only empty ones.
void remove_tree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  } else {
    // DeleteFileW refuses read-only files, so the attributes are reset first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

bool path_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_file(const std::wstring& path) {
  // Sharing reads, writes and deletion lets this open a file that another process still has open
  // for writing.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.value) throw std::runtime_error("cannot open " + narrow(path));
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file.value, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

void write_file(const std::wstring& path, const std::string& bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.value) throw std::runtime_error("cannot create " + narrow(path));
  DWORD written = 0;
  // For empty bytes nothing is written; CREATE_ALWAYS has already left an empty file, even over an
  // older one.
  if (!bytes.empty() && (!WriteFile(file.value, bytes.data(), (DWORD)bytes.size(), &written, nullptr) ||
                         written != bytes.size())) {
    throw std::runtime_error("cannot write " + narrow(path));
  }
}

// Returns bare names, not paths, in the order the file system gives them. Files match as well as
// folders.
std::vector<std::wstring> temp_entries_with_prefix(const std::wstring& prefix) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((temp_directory() + L"\\" + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::vector<std::wstring> entries_of(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // A missing folder gives an empty list, the same as an empty one.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // Sorted so that comparisons do not depend on the file system's order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vornix_test
