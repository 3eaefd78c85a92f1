/*
 * Lists one folder through the Windows search API or, elsewhere, through the directory iterator of
 * std::filesystem. Both variants clear the caller's vector first and report failure through
 * `error`; a failure midway leaves the entries found so far in the vector.
 */
#include "packer/folder_listing.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "packer/file_access.h"

namespace vornix::packer {

namespace fs = std::filesystem;

#ifdef _WIN32

bool list_folder(const fs::path& folder, std::vector<fs::path>& entries, std::error_code& error) {
  entries.clear();
  std::wstring pattern = extended_path(folder).native();
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back(folder / name);
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may overwrite the thread's last error. ERROR_NO_MORE_FILES is the
  // normal end of a search; another code means that the listing broke off.
  const DWORD last = GetLastError();
  FindClose(search);
  if (last != ERROR_NO_MORE_FILES) {
    error.assign(static_cast<int>(last), std::system_category());
    return false;
  }
  error.clear();
  return true;
}

#else

bool list_folder(const fs::path& folder, std::vector<fs::path>& entries, std::error_code& error) {
  entries.clear();
  fs::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) entries.push_back(it->path());
  return !error;
}

#endif

}  // namespace vornix::packer
