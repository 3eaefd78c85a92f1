// The few file operations that std::filesystem and iostreams cannot do: telling one file
// from another, opening an input without ever blocking on it, and writes that fail with the
// system's own reason. Everything specific to POSIX or Windows stays in system_files.cpp.
#ifndef VORNIX_PACKER_SYSTEM_FILES_H
#define VORNIX_PACKER_SYSTEM_FILES_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vornix::packer {

// A file's identity on this machine (device and file number), links followed.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && index == other.index;
  }
};

// Absent when the file cannot be looked at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// A file packed as planned: opened without blocking (a FIFO or device put in its place cannot
// stall the run), then checked to be a regular file with the identity it had when planned.
// Throws an input Failure naming the file and the reason.
class InputFile {
 public:
  InputFile(const std::filesystem::path& path, const FileIdentity& planned);
  // Any regular file (an icon, the kit's files, a payload file): opened without blocking, and
  // an input Failure "<path>: is not a regular file" for anything else.
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `size` bytes; 0 at the end of the file.
  std::size_t read(void* buffer, std::size_t size);

 private:
  void open(const std::optional<FileIdentity>& planned);
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_;
#else
  int fd_;
#endif
};

// Opens `in` on the regular file `path` as InputFile does: a named pipe or device there is
// refused with an input Failure ("<path>: is not a regular file"), never waited on.
void open_regular_file(std::ifstream& in, const std::filesystem::path& path);

// A new file written through the system's own calls, so that a failure names its cause ("No
// space left on device", "Permission denied"). Throws an input Failure naming the file.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);  // creates or truncates
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* data, std::size_t size);
  // Where the next write goes: for a field that is known only once everything after it is.
  void seek(std::uint64_t offset);
  void close();  // reports a failure the last writes left behind

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_;
#else
  int fd_;
#endif
};

}  // namespace vornix::packer

#endif
