// A stand-in for osslsigncode.exe (there is none for Windows among the build's packages), put
// first on the PATH by the signing test: it reads its -readpass path as osslsigncode does,
// through the C runtime's fopen, and reports what it found; the build goes on with -in
// copied to -out unsigned.
//
//   osslsigncode sign -pkcs12 P12 -readpass PATH ... -in IN -out OUT
// VORNIX_TEST_SIGNER_REPORT  the report file, written before the stub ends:
//                              path:<PATH>
//                              read:<the bytes read from PATH, to its end>
//                              file at the path:yes|no     (a regular file, while it runs)
//                              holding:<each file that holds those bytes, one line each>
// VORNIX_TEST_SIGNER_WATCH   a folder searched, with the current one (the packer's work
//                            folder), for files that hold the password while the stub runs
// VORNIX_TEST_SIGNER_REFUSE  when set: writes a message and exits 1 without opening PATH
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

std::string read_file(const std::wstring& path) {
  std::string bytes;
  if (FILE* file = _wfopen(path.c_str(), L"rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
  }
  return bytes;
}

std::string utf8(const std::wstring& text) {
  std::string out(text.size() * 4 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? n : 0);
  return out;
}

// Every file below `folder` whose bytes hold `secret`.
void find_holders(const std::wstring& folder, const std::string& secret, std::vector<std::wstring>& holders) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      find_holders(path, secret, holders);
    } else if (read_file(path).find(secret) != std::string::npos) {
      holders.push_back(path);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring readpass, in, out;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"-readpass") readpass = argv[i + 1];
    if (option == L"-in") in = argv[i + 1];
    if (option == L"-out") out = argv[i + 1];
  }
  if (!variable(L"VORNIX_TEST_SIGNER_REFUSE").empty()) {
    std::fputs("stub signer: the PKCS#12 file cannot be opened\n", stderr);
    return 1;
  }
  const std::string password = read_file(readpass);
  const DWORD attributes = GetFileAttributesW(readpass.c_str());
  const bool file_there = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  std::vector<std::wstring> holders;
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  if (!password.empty()) {
    find_holders(current, password, holders);
    if (!variable(L"VORNIX_TEST_SIGNER_WATCH").empty()) find_holders(variable(L"VORNIX_TEST_SIGNER_WATCH"), password, holders);
  }
  std::string report = "path:" + utf8(readpass) + "\nread:" + password + "\nfile at the path:" + (file_there ? "yes" : "no") + "\n";
  for (const std::wstring& holder : holders) report += "holding:" + utf8(holder) + "\n";
  FILE* file = _wfopen(variable(L"VORNIX_TEST_SIGNER_REPORT").c_str(), L"wb");
  const bool reported = file != nullptr && std::fwrite(report.data(), 1, report.size(), file) == report.size();
  if (file != nullptr) std::fclose(file);
  return reported && CopyFileW(in.c_str(), out.c_str(), FALSE) ? 0 : 2;
}
