// Every file-system call of the packer goes through here. On Windows each call is made with
// the extended-length form of its path ("\\?\C:\...", "\\?\UNC\server\share\..."), the only
// form the wide API takes beyond 260 characters on a machine that has not switched long paths
// on; the C runtime that std::filesystem and iostreams sit on would use the plain form, and
// its stat rejects the "?" of the extended one. Callers keep and show ordinary paths.
#ifndef VORNIX_PACKER_FILE_ACCESS_H
#define VORNIX_PACKER_FILE_ACCESS_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vornix::packer {

// On Windows: `path` made absolute against the current directory, separators turned into
// "\", "." and ".." resolved by name, with the "\\?\" (or "\\?\UNC\" for "\\server\share")
// prefix; a path that already has the prefix is left alone. Elsewhere: `path` unchanged.
std::filesystem::path extended_path(const std::filesystem::path& path);

// The ordinary form of a path that the system handed back in the extended one, for showing
// and comparing ("\\?\C:\a" -> "C:\a", "\\?\UNC\s\x" -> "\\s\x"); other paths unchanged.
std::filesystem::path ordinary_path(const std::filesystem::path& path);

#ifdef _WIN32
// A Windows error as the errno-style code that std::filesystem reports where one matches,
// so that messages read as they do for the C runtime's own calls.
std::error_code system_error_code(unsigned long error);
#endif

// The std::filesystem calls that the packer makes, with their meaning and error reporting
// (links followed except by symlink_status).
namespace files {

std::filesystem::file_status status(const std::filesystem::path& path, std::error_code& ec);
std::filesystem::file_status symlink_status(const std::filesystem::path& path, std::error_code& ec);
bool is_directory(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);
std::uintmax_t file_size(const std::filesystem::path& path, std::error_code& ec);
// True for a folder without entries; false with `ec` set when it cannot be listed.
bool folder_is_empty(const std::filesystem::path& folder, std::error_code& ec);
// The absolute path with every link resolved, in its ordinary form.
std::filesystem::path canonical(const std::filesystem::path& path, std::error_code& ec);
// canonical() of the longest leading part that exists, the rest appended as it is named.
std::filesystem::path weakly_canonical(const std::filesystem::path& path, std::error_code& ec);
// True when the folder was made, false (without error) when a folder is already there.
bool create_directory(const std::filesystem::path& folder, std::error_code& ec);
void create_directories(const std::filesystem::path& folder, std::error_code& ec);
// Replaces an existing `to`.
void rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
// Replaces an existing `to`.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
// A file or an empty folder; nothing there is no error.
void remove(const std::filesystem::path& path, std::error_code& ec);
// A file, or a folder with everything in it; links are removed, never followed.
void remove_all(const std::filesystem::path& path, std::error_code& ec);
void open(std::ifstream& in, const std::filesystem::path& path,
          std::ios::openmode mode = std::ios::in);
void open(std::ofstream& out, const std::filesystem::path& path,
          std::ios::openmode mode = std::ios::out);

}  // namespace files

}  // namespace vornix::packer

#endif
