#include "process_runner.h"

#include <cwctype>
#include <stdexcept>

namespace vornix_test {
namespace {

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

bool same_name(const std::wstring& a, const std::wstring& b) {
  return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// The current environment with the run's changes applied, as a Unicode block.
std::vector<wchar_t> environment_block(const ProcessRun& run) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
    std::wstring entry(p);
    size_t eq = entry.find(L'=', 1);  // names like "=C:" start with '='
    if (eq == std::wstring::npos) continue;
    vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : run.environment) {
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
  block.push_back(L'\0');
  return block;
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::wstring widen(const std::string& utf8) {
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
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(argument[i]);
  }
  out.push_back(L'"');
  return out;
}

ProcessResult run_process(const ProcessRun& run) {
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

  std::wstring capture_dir = make_temp_directory(L"vornix_capture_");
  std::wstring out_path = capture_dir + L"\\stdout.txt";
  std::wstring err_path = capture_dir + L"\\stderr.txt";

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = run.handles == StandardHandles::kConsole ? 0 : STARTF_USESTDHANDLES;
  Handle in_file, out_file, err_file;
  if (run.handles == StandardHandles::kFiles) {
    in_file.value = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    out_file.value = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    err_file.value = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    if (out_file.value == INVALID_HANDLE_VALUE || err_file.value == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("cannot create capture files");
    }
  }
  startup.hStdInput = in_file.value;
  startup.hStdOutput = out_file.value;
  startup.hStdError = err_file.value;

  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.value, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(run.program.c_str(), writable.data(), nullptr, nullptr,
                      /*bInheritHandles=*/TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | run.creation_flags,
                      env.data(), run.working_directory.empty() ? nullptr : run.working_directory.c_str(),
                      &startup, &info)) {
    DWORD code = GetLastError();
    remove_tree(capture_dir);
    throw std::runtime_error("CreateProcessW failed for " + narrow(run.program) + ": " +
                             std::to_string(code));
  }
  Handle process(info.hProcess), thread(info.hThread);
  AssignProcessToJobObject(job.value, process.value);
  ResumeThread(thread.value);
  if (run.while_running) run.while_running(info);

  ProcessResult result;
  result.process_id = info.dwProcessId;
  if (WaitForSingleObject(process.value, run.timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateJobObject(job.value, 0xDEAD);
    WaitForSingleObject(process.value, 5000);
  }
  GetExitCodeProcess(process.value, &result.exit_code);
  CloseHandle(out_file.value);
  out_file.value = nullptr;
  CloseHandle(err_file.value);
  err_file.value = nullptr;
  if (run.handles == StandardHandles::kFiles) {
    result.out = read_file(out_path);
    result.err = read_file(err_path);
  }
  remove_tree(capture_dir);
  return result;
}

std::wstring executable_directory() {
  wchar_t buffer[4096];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring temp_directory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring path(buffer, n);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring make_temp_directory(const std::wstring& prefix) {
  static unsigned counter = 0;
  for (;;) {
    std::wstring path = temp_directory() + L"\\" + prefix + std::to_wstring(GetCurrentProcessId()) +
                        L"_" + std::to_wstring(GetTickCount()) + L"_" + std::to_wstring(counter++);
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create temp directory");
  }
}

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
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

bool path_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_file(const std::wstring& path) {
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
  if (!bytes.empty() && (!WriteFile(file.value, bytes.data(), (DWORD)bytes.size(), &written, nullptr) ||
                         written != bytes.size())) {
    throw std::runtime_error("cannot write " + narrow(path));
  }
}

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

}  // namespace vornix_test
