/*
 * Opens, reads and writes files through the system's own calls, once with Win32 handles and once
 * with POSIX descriptors, and turns each failed call into an input Failure that carries the path
 * and the system's wording. file_identity gives the value a caller notes while planning; InputFile
 * then opens the path, checks the type and identity on the open handle itself, and reads from that
 * same handle. OutputFile creates or empties its file, takes writes and seeks, and should be ended
 * with close(), because its destructor drops the result of closing.
 */
#include "packer/system_files.h"

#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "packer/file_access.h"
#include "packer/text.h"
#include "resources/failure.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, const std::string& what, const std::string& reason) {
  throw Failure(Failure::input, display_path(path), what + ": " + reason);
}

#ifdef _WIN32

// FormatMessageW allocates the text, so LocalFree must release it once it is copied. Line ends and
// full stops are trimmed to let the reason end a one-line message: "Access is denied.\r\n" becomes
// "Access is denied". A code without a system text leaves length 0 and yields "system error
// <number>" instead.
std::string system_reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", length);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) return "system error " + std::to_string(error);
  return fs::path(wide).u8string();
}

std::optional<FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  // The high half is widened to 64 bits before the shift, which a 32-bit value could not hold:
  // high 1 and low 2 give 0x100000002.
  return FileIdentity{info.dwVolumeSerialNumber,
                      std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

#else

std::string system_reason(int error) { return std::strerror(error); }

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

#endif

}  // namespace

// An exception from open() leaves the constructor, so the destructor does not run; open()
// therefore has to close the handle itself before each throw that follows a successful open.
InputFile::InputFile(const fs::path& path, const FileIdentity& planned) : path_(path) { open(planned); }

InputFile::InputFile(const fs::path& path) : path_(path) { open(std::nullopt); }

#ifdef _WIN32

std::optional<FileIdentity> file_identity(const fs::path& path) {
  // Access 0 is enough to query attributes, so a file whose contents cannot be read may still be
  // identified. FILE_FLAG_BACKUP_SEMANTICS lets the call open directories too.
  HANDLE handle = CreateFileW(extended_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = identity_of(handle);
  CloseHandle(handle);
  return identity;
}

void InputFile::open(const std::optional<FileIdentity>& planned) {
  // Opening a pipe or device by name does not wait on Windows; its type is checked below.
  handle_ = CreateFileW(extended_path(path_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) fail(path_, "cannot be opened for reading", system_reason(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle_) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle_, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle_);
    throw Failure(Failure::input, display_path(path_) + (planned ? ": is no longer a regular file" : ": is not a regular file"));
  }
  if (!planned) return;
  // The identity comes from the open handle, not from a second lookup of the path, so the file
  // compared is the very one read() will use, even if the name is moved afterwards.
  const std::optional<FileIdentity> identity = identity_of(handle_);
  if (!identity || !(*identity == *planned)) {
    CloseHandle(handle_);
    throw Failure(Failure::input, display_path(path_), "was replaced by another file while being packed");
  }
}

void open_regular_file(std::ifstream& in, const fs::path& path) {
  // Opening by name does not wait on Windows; the type is checked first.
  std::error_code ec;
  const fs::file_status status = files::status(path, ec);
  // A path that does not exist passes this test and goes on to files::open; only something present
  // and of another type is refused here.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    throw Failure(Failure::input, display_path(path), "is not a regular file");
  }
  files::open(in, path, std::ios::in | std::ios::binary);
}

InputFile::~InputFile() { CloseHandle(handle_); }

std::size_t InputFile::read(void* buffer, std::size_t size) {
  // ReadFile counts in 32 bits, so one call asks for at most 0x40000000 bytes; a plain cast would
  // turn a size of 0x100000000 into 0, which would look like the end of the file. Callers must
  // accept fewer bytes than they asked for.
  const DWORD want = size < 0x40000000 ? static_cast<DWORD>(size) : 0x40000000;
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, want, &got, nullptr)) fail(path_, "cannot be read", system_reason(GetLastError()));
  return got;
}

OutputFile::OutputFile(const fs::path& path) : path_(path) {
  // Share mode 0 keeps others from opening the file while this handle is open, and CREATE_ALWAYS
  // empties an existing file at once.
  handle_ = CreateFileW(extended_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) fail(path, "cannot be created", system_reason(GetLastError()));
}

OutputFile::~OutputFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

void OutputFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // Large buffers go out in pieces: 0x90000000 bytes take three calls, of 0x40000000, 0x40000000
    // and 0x10000000.
    const DWORD want = size < 0x40000000 ? static_cast<DWORD>(size) : 0x40000000;
    DWORD written = 0;
    if (!WriteFile(handle_, bytes, want, &written, nullptr)) {
      fail(path_, "cannot be written", system_reason(GetLastError()));
    }
    // A write that reports success yet moves nothing would be asked again for ever; as the
    // launcher does, it is a device that cannot be written.
    if (written == 0 || written > want) fail(path_, "cannot be written", system_reason(ERROR_WRITE_FAULT));
    bytes += written;
    size -= written;
  }
}

// The offset counts from the start of the file, and later writes overwrite what is there; to go on
// appending, the caller must seek back to the end.
void OutputFile::seek(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) fail(path_, "cannot be written", system_reason(GetLastError()));
}

void OutputFile::close() {
  HANDLE handle = handle_;
  // Cleared before closing, so that the destructor, which also runs after a failure thrown here,
  // does not close the handle a second time.
  handle_ = INVALID_HANDLE_VALUE;
  if (!CloseHandle(handle)) fail(path_, "cannot be written", system_reason(GetLastError()));
}

#else

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

namespace {

// O_NONBLOCK: opening a FIFO that no one writes to would otherwise wait forever.
int open_regular(const fs::path& path, const std::optional<FileIdentity>& planned,
                 const char* failure = "cannot be opened for reading") {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(path, failure, system_reason(errno));
  struct stat info;
  // fstat looks at the open descriptor, so type and identity belong to the file that will be read,
  // whatever the name points to by now.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Failure(Failure::input, display_path(path) + (planned ? ": is no longer a regular file" : ": is not a regular file"));
  }
  if (planned && !(identity_of(info) == *planned)) {
    ::close(fd);
    throw Failure(Failure::input, display_path(path), "was replaced by another file while being packed");
  }
  // Non-blocking mode was needed only for the open; clearing it gives later reads ordinary
  // blocking behaviour.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void InputFile::open(const std::optional<FileIdentity>& planned) { fd_ = open_regular(path_, planned); }

void open_regular_file(std::ifstream& in, const fs::path& path) {
  // The stream reopens the descriptor's own file, which a swap of names cannot change.
  const int fd = open_regular(path, std::nullopt, "cannot be read");
  files::open(in, "/dev/fd/" + std::to_string(fd), std::ios::in | std::ios::binary);
  ::close(fd);
}

InputFile::~InputFile() { ::close(fd_); }

std::size_t InputFile::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal that interrupts the call before any data arrives is no failure, so the read is
    // repeated.
    if (errno != EINTR) fail(path_, "cannot be read", system_reason(errno));
  }
}

OutputFile::OutputFile(const fs::path& path) : path_(path) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail(path, "cannot be created", system_reason(errno));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(path_, "cannot be written", system_reason(errno));
    }
    // write may take only part of the buffer: if 4 of 10 bytes were taken, the next round starts
    // at byte 4 with 6 left.
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void OutputFile::seek(std::uint64_t offset) {
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) fail(path_, "cannot be written", system_reason(errno));
}

void OutputFile::close() {
  const int fd = fd_;
  // The descriptor is forgotten first, even if closing fails: its number may soon belong to
  // another file, which a second close from the destructor would hit.
  fd_ = -1;
  if (::close(fd) != 0) fail(path_, "cannot be written", system_reason(errno));
}

#endif

}  // namespace vornix::packer
