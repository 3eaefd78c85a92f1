#include "packer/file_access.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "packer/folder_listing.h"
#ifdef _WIN32
#include "packer/tree_removal.h"
#endif

namespace vornix::packer {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

const std::wstring kExtended = L"\\\\?\\";
const std::wstring kExtendedUnc = L"\\\\?\\UNC\\";

bool starts_with(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

void set_error(std::error_code& ec, DWORD error) { ec = system_error_code(error); }

bool is_not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_DRIVE;
}

// A handle on the file or folder that `path` leads to (links followed), for looking at it.
HANDLE open_for_inspection(const fs::path& path) {
  return CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

fs::file_status failed_status(std::error_code& ec) {
  const DWORD error = GetLastError();
  set_error(ec, error);
  return fs::file_status(is_not_found(error) ? fs::file_type::not_found : fs::file_type::none);
}

fs::file_type type_of(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory : fs::file_type::regular;
}

// The attributes of what `path` names itself, without following a link.
bool own_attributes(const fs::path& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(extended_path(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace

std::error_code system_error_code(unsigned long error) {
  const std::error_condition condition = std::system_category().default_error_condition(static_cast<int>(error));
  if (condition.category() == std::generic_category()) return {condition.value(), std::generic_category()};
  return {static_cast<int>(error), std::system_category()};
}

fs::path extended_path(const fs::path& path) {
  // Already extended, or a device ("\\.\pipe\..."), which the system takes as it is.
  const std::wstring given = fs::path(path).make_preferred().native();
  if (given.empty() || starts_with(given, kExtended) || starts_with(given, L"\\\\.\\")) return path;
  // The system's own reading of a plain path: absolute, "/" as "\", "." and ".." resolved by
  // name, "\\server\share" kept as a share.
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  // A device name ("NUL") reads as "\\.\NUL", which takes no other form.
  if (starts_with(full, kExtended) || starts_with(full, L"\\\\.\\")) return full;
  // The extended form names a folder without a separator after its name.
  if (full.size() > 3 && full.back() == L'\\') full.pop_back();
  if (starts_with(full, L"\\\\")) return kExtendedUnc + full.substr(2);
  return kExtended + full;
}

fs::path ordinary_path(const fs::path& path) {
  const std::wstring& native = path.native();
  if (starts_with(native, kExtendedUnc)) return L"\\\\" + native.substr(kExtendedUnc.size());
  if (starts_with(native, kExtended)) return native.substr(kExtended.size());
  return path;
}

namespace files {

fs::file_status status(const fs::path& path, std::error_code& ec) {
  HANDLE handle = open_for_inspection(path);
  if (handle == INVALID_HANDLE_VALUE) {
    // A file that another program holds without sharing (a page file, say) is still there.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetLastError() == ERROR_SHARING_VIOLATION && own_attributes(path, data)) {
      ec.clear();
      return fs::file_status(type_of(data.dwFileAttributes));
    }
    return failed_status(ec);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    const fs::file_status failed = failed_status(ec);
    CloseHandle(handle);
    return failed;
  }
  // A pipe or device opened by name is no file on a disk.
  const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  ec.clear();
  return fs::file_status(on_disk ? type_of(info.dwFileAttributes) : fs::file_type::unknown);
}

fs::file_status symlink_status(const fs::path& path, std::error_code& ec) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!own_attributes(path, data)) return failed_status(ec);
  ec.clear();
  // A reparse point (symbolic link or junction) leads elsewhere.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fs::file_status(fs::file_type::symlink);
  return fs::file_status(type_of(data.dwFileAttributes));
}

std::uintmax_t file_size(const fs::path& path, std::error_code& ec) {
  constexpr std::uintmax_t kNoSize = static_cast<std::uintmax_t>(-1);
  HANDLE handle = open_for_inspection(path);
  if (handle == INVALID_HANDLE_VALUE) {
    failed_status(ec);
    return kNoSize;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  if (!known) set_error(ec, GetLastError());
  CloseHandle(handle);
  if (!known) return kNoSize;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return kNoSize;
  }
  ec.clear();
  return std::uintmax_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
}

fs::path canonical(const fs::path& path, std::error_code& ec) {
  HANDLE handle = open_for_inspection(path);
  if (handle == INVALID_HANDLE_VALUE) {
    failed_status(ec);
    return {};
  }
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= buffer.size()) {  // too short: the size it needs
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(handle);
  ec.clear();
  // The file is there; where the system cannot name it (Wine past 260 characters), its
  // folder's canonical path with its own name stands in, so that paths compare alike.
  if (length == 0 || length >= buffer.size()) {
    const fs::path full = ordinary_path(extended_path(path));
    const fs::path parent = full.parent_path();
    if (!full.has_relative_path() || parent == full) return full;
    std::error_code parent_error;
    const fs::path resolved_parent = files::canonical(parent, parent_error);
    return parent_error ? full : resolved_parent / full.filename();
  }
  buffer.resize(length);
  return ordinary_path(buffer);
}

// canonical() of the longest leading part that exists, the rest appended by name.
fs::path weakly_canonical(const fs::path& path, std::error_code& ec) {
  fs::path head = fs::absolute(path, ec).lexically_normal();
  if (ec) return {};
  std::vector<fs::path> tail;
  std::error_code missing;
  while (head.has_relative_path() && files::status(head, missing).type() == fs::file_type::not_found) {
    if (head.has_filename()) tail.push_back(head.filename());
    head = head.parent_path();
  }
  fs::path result = files::canonical(head, ec);
  if (ec) return {};
  for (auto name = tail.rbegin(); name != tail.rend(); ++name) result /= *name;
  return result;
}

bool create_directory(const fs::path& folder, std::error_code& ec) {
  if (CreateDirectoryW(extended_path(folder).c_str(), nullptr)) {
    ec.clear();
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && files::is_directory(folder)) {
    ec.clear();
    return false;
  }
  set_error(ec, error);
  return false;
}

void rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ec.clear();
  } else {
    set_error(ec, GetLastError());
  }
}

void copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (CopyFileW(extended_path(from).c_str(), extended_path(to).c_str(), FALSE)) {
    ec.clear();
  } else {
    set_error(ec, GetLastError());
  }
}

void remove(const fs::path& path, std::error_code& ec) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  ec.clear();
  if (!own_attributes(path, data)) {
    if (!is_not_found(GetLastError())) set_error(ec, GetLastError());
    return;
  }
  const std::wstring extended = extended_path(path).native();
  // A link to a folder is itself a folder entry, removed as one without touching its target.
  const bool removed = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                           ? RemoveDirectoryW(extended.c_str())
                           : DeleteFileW(extended.c_str());
  if (!removed) set_error(ec, GetLastError());
}

void remove_all(const fs::path& path, std::error_code& ec) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A folder, or a link to one, through the walk relative to handles; a file as a file.
  if (own_attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    remove_folder_tree(path, ec);
  } else {
    files::remove(path, ec);
  }
}

void open(std::ifstream& in, const fs::path& path, std::ios::openmode mode) {
  in.open(extended_path(path), mode);
}

void open(std::ofstream& out, const fs::path& path, std::ios::openmode mode) {
  out.open(extended_path(path), mode);
}

}  // namespace files

#else

fs::path extended_path(const fs::path& path) { return path; }

fs::path ordinary_path(const fs::path& path) { return path; }

namespace files {

fs::file_status status(const fs::path& path, std::error_code& ec) { return fs::status(path, ec); }

fs::file_status symlink_status(const fs::path& path, std::error_code& ec) {
  return fs::symlink_status(path, ec);
}

std::uintmax_t file_size(const fs::path& path, std::error_code& ec) { return fs::file_size(path, ec); }

fs::path canonical(const fs::path& path, std::error_code& ec) { return fs::canonical(path, ec); }

fs::path weakly_canonical(const fs::path& path, std::error_code& ec) {
  return fs::weakly_canonical(path, ec);
}

bool create_directory(const fs::path& folder, std::error_code& ec) {
  return fs::create_directory(folder, ec);
}

void rename(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

void copy_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

void remove(const fs::path& path, std::error_code& ec) { fs::remove(path, ec); }

void remove_all(const fs::path& path, std::error_code& ec) { fs::remove_all(path, ec); }

void open(std::ifstream& in, const fs::path& path, std::ios::openmode mode) { in.open(path, mode); }

void open(std::ofstream& out, const fs::path& path, std::ios::openmode mode) { out.open(path, mode); }

}  // namespace files

#endif

namespace files {

bool is_directory(const fs::path& path) {
  std::error_code ignored;
  return files::status(path, ignored).type() == fs::file_type::directory;
}

bool is_regular_file(const fs::path& path) {
  std::error_code ignored;
  return files::status(path, ignored).type() == fs::file_type::regular;
}

bool folder_is_empty(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::path> entries;
  return list_folder(folder, entries, ec) && entries.empty();
}

// Each missing folder from the outermost in, as create_directory makes one level only.
void create_directories(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty() || files::is_directory(folder)) return;
  const fs::path parent = folder.lexically_normal().parent_path();
  if (!parent.empty() && parent != folder) {
    files::create_directories(parent, ec);
    if (ec) return;
  }
  files::create_directory(folder, ec);
}

}  // namespace files

}  // namespace vornix::packer
