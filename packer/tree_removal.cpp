#include "packer/tree_removal.h"

#include <windows.h>
#include <winternl.h>

#include <memory>
#include <string>
#include <vector>

#include "packer/file_access.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

// One folder's listing is read in pieces of this size, each holding at least one record.
constexpr ULONG kListingBytes = 8192;
// An entry that another program holds without sharing its deletion is tried again after a
// pause, at most this many times in one walk: a process that has just ended (the signing
// tool, whose current folder was the work folder) can hold its handles a moment longer,
// and a virus scanner its files.
constexpr int kRetryPauses = 40;
constexpr DWORD kRetryPauseMilliseconds = 50;

constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr ULONG kVolumeKeepsLinks = 0x80;  // FILE_SUPPORTS_REPARSE_POINTS
// Deletion with POSIX semantics, from Windows 10 on (the headers name them for such targets).
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Deletion, and the right to clear a read-only attribute; for folders also their listing.
constexpr DWORD kEntryAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderAccess = kEntryAccess | FILE_LIST_DIRECTORY;

// The system's calls below the wide API, which ntdll, loaded in every process, has.
struct NativeCalls {
  decltype(&NtOpenFile) open_file;
  NTSTATUS(NTAPI* query_directory)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*, ULONG,
                                   FILE_INFORMATION_CLASS, BOOLEAN, UNICODE_STRING*, BOOLEAN);
  decltype(&NtQueryInformationFile) query_information;
  decltype(&NtQueryVolumeInformationFile) query_volume;
  decltype(&RtlNtStatusToDosError) status_to_error;
};

const NativeCalls* native_calls() {
  static const NativeCalls calls = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    NativeCalls found{};
    const auto take = [ntdll](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
    };
    take(found.open_file, "NtOpenFile");
    take(found.query_directory, "NtQueryDirectoryFile");
    take(found.query_information, "NtQueryInformationFile");
    take(found.query_volume, "NtQueryVolumeInformationFile");
    take(found.status_to_error, "RtlNtStatusToDosError");
    return found;
  }();
  const bool complete = calls.open_file != nullptr && calls.query_directory != nullptr &&
                        calls.query_information != nullptr && calls.query_volume != nullptr &&
                        calls.status_to_error != nullptr;
  return complete ? &calls : nullptr;
}

bool is_gone(NTSTATUS status) {
  return status == kNameNotFound || status == kPathNotFound || status == kDeletePending;
}

bool is_dot_name(const wchar_t* name, std::size_t units) {
  return (units == 1 && name[0] == L'.') || (units == 2 && name[0] == L'.' && name[1] == L'.');
}

bool same_text(const wchar_t* a, std::size_t a_units, const wchar_t* b, std::size_t b_units) {
  return CompareStringOrdinal(a, static_cast<int>(a_units), b, static_cast<int>(b_units), TRUE) == CSTR_EQUAL;
}

// The name of what a handle has open, below its volume ("\folder\name"), or empty.
std::wstring handle_name(const NativeCalls& native, HANDLE handle) {
  std::vector<unsigned char> buffer(sizeof(ULONG) + 32768 * sizeof(wchar_t));
  IO_STATUS_BLOCK status_block;
  if (native.query_information(handle, &status_block, buffer.data(), static_cast<ULONG>(buffer.size()),
                               FileNameInformation) < 0) {
    return {};
  }
  const auto* name = reinterpret_cast<const FILE_NAME_INFORMATION*>(buffer.data());
  return std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

class TreeWalk {
 public:
  explicit TreeWalk(const NativeCalls& native) : native_(native) {}

  // Walks the tree below `root`, an open folder that the walk closes, and deletes it; true
  // when the root is gone.
  bool remove(HANDLE root, DWORD attributes) {
    if (!prepare_name_checks(root)) {
      CloseHandle(root);
      return false;
    }
    levels_.push_back(Level{root, 0, attributes});
    bool root_gone = false;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      const FILE_DIRECTORY_INFORMATION* record = next_listed(level);
      if (record == nullptr) {
        const bool gone = leave(level);
        levels_.pop_back();
        if (levels_.empty()) {
          root_gone = gone;
        } else if (!gone) {
          levels_.back().complete = false;
        }
        continue;
      }
      const std::size_t units = record->FileNameLength / sizeof(wchar_t);
      if (is_dot_name(record->FileName, units)) continue;
      relative_.resize(level.relative_length);
      relative_ += L'\\';
      relative_.append(record->FileName, units);
      const DWORD listed = record->FileAttributes;
      const bool folder = (listed & FILE_ATTRIBUTE_DIRECTORY) != 0 && (listed & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      // `level` may move when a level is added: the handle is taken first.
      const HANDLE parent = level.folder;
      const bool done = folder ? enter(parent, record->FileName, units, listed)
                               : delete_entry(parent, record->FileName, units, listed);
      if (!done) levels_.back().complete = false;  // nothing was added
    }
    return root_gone;
  }

  // Marks an open entry for deletion when its last handle closes: with POSIX semantics (it
  // leaves its folder at once, even while another program holds it open) and whatever its
  // read-only attribute where the volume has them; otherwise with a read-only attribute
  // that refuses it cleared. 0 or the system's error.
  DWORD mark_for_deletion(HANDLE entry, DWORD listed_attributes) {
    if (!posix_refused_) {
      DWORD posix = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;  // FILE_DISPOSITION_INFO_EX
      if (SetFileInformationByHandle(entry, kDispositionInfoEx, &posix, sizeof posix)) return 0;
      const DWORD error = GetLastError();
      // Not an answer about the entry: a system or volume without the call (Wine 8 has none).
      if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
          error != ERROR_CALL_NOT_IMPLEMENTED) {
        return error;
      }
      posix_refused_ = true;
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain)) return 0;
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && (listed_attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      FILE_BASIC_INFO basic{};  // times of 0 stay as they are
      basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      if (SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) &&
          SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain)) {
        return 0;
      }
      error = GetLastError();
    }
    return error;
  }

  // The first failure of the walk, as the system's error; 0 when there was none.
  DWORD first_error() const { return first_error_; }

  // Whether an entry held by another program may be tried once more, after a pause.
  bool pause_before_retry() {
    if (pauses_left_ == 0) return false;
    --pauses_left_;
    Sleep(kRetryPauseMilliseconds);
    return true;
  }

 private:
  // A folder being emptied, open for its listing and its own deletion.
  struct Level {
    HANDLE folder;
    std::size_t relative_length;  // of its path in relative_
    DWORD attributes;             // as its own folder listed it
    std::unique_ptr<unsigned char[]> listing{};  // the piece of its listing in hand
    ULONG listing_at = 0;         // the next record's offset in it
    bool listing_read = false;    // the piece holds records not taken yet
    bool listing_ended = false;
    bool complete = true;         // nothing below it was left
  };

  void fail(DWORD error) {
    if (first_error_ == 0) first_error_ = error;
  }
  void fail_status(NTSTATUS status) { fail(native_.status_to_error(status)); }

  // The entry of that name in the open folder, itself and not what a link names.
  NTSTATUS open_relative(HANDLE folder, const wchar_t* name, std::size_t units, ACCESS_MASK access,
                         ULONG options, HANDLE& entry) {
    UNICODE_STRING text{static_cast<USHORT>(units * sizeof(wchar_t)), static_cast<USHORT>(units * sizeof(wchar_t)),
                        const_cast<wchar_t*>(name)};
    OBJECT_ATTRIBUTES object{};
    object.Length = sizeof object;
    object.RootDirectory = folder;
    object.ObjectName = &text;
    IO_STATUS_BLOCK status_block;
    for (;;) {
      entry = nullptr;
      const NTSTATUS status = native_.open_file(&entry, access, &object, &status_block, kShareAll,
                                                options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                                                    FILE_OPEN_FOR_BACKUP_INTENT);
      if (status != kSharingViolation || !pause_before_retry()) return status;
    }
  }

  // Whether handles of this volume may go through links that the walk asked not to follow
  // (a volume that says it keeps none, as Wine's do, while Unix links are there); then the
  // root's resolved name is taken for the comparisons.
  bool prepare_name_checks(HANDLE root) {
    struct {
      FILE_FS_ATTRIBUTE_INFORMATION info;
      wchar_t name[64];
    } volume;
    IO_STATUS_BLOCK status_block;
    check_names_ = native_.query_volume(root, &status_block, &volume, sizeof volume, FileFsAttributeInformation) < 0 ||
                   (volume.info.FileSystemAttributes & kVolumeKeepsLinks) == 0;
    if (!check_names_) return true;
    root_name_ = handle_name(native_, root);
    if (root_name_.empty()) fail(ERROR_CANT_ACCESS_FILE);
    return !root_name_.empty();
  }

  // Whether the open handle is the entry at relative_ itself: where names are checked, the
  // handle of an entry reached through a link resolves to what the link names.
  bool is_entry_itself(HANDLE entry) {
    if (!check_names_) return true;
    const std::wstring name = handle_name(native_, entry);
    const bool itself = name.size() == root_name_.size() + relative_.size() &&
                        same_text(name.data(), root_name_.size(), root_name_.data(), root_name_.size()) &&
                        same_text(name.data() + root_name_.size(), relative_.size(), relative_.data(), relative_.size());
    if (!itself) fail(ERROR_CANT_ACCESS_FILE);
    return itself;
  }

  enum class Opened { itself, gone, left };

  // The entry of that name opened as itself (`entry` set), gone already, or left: it did
  // not open, or resolved elsewhere (the failure is noted).
  Opened open_itself(HANDLE folder, const wchar_t* name, std::size_t units, ACCESS_MASK access, ULONG options,
                     HANDLE& entry) {
    const NTSTATUS status = open_relative(folder, name, units, access, options, entry);
    if (is_gone(status)) return Opened::gone;
    if (status < 0) {
      fail_status(status);
      return Opened::left;
    }
    if (!is_entry_itself(entry)) {
      CloseHandle(entry);
      return Opened::left;
    }
    return Opened::itself;
  }

  // A file or a link: true when it is deleted, was gone already, or its deletion is pending.
  bool delete_entry(HANDLE folder, const wchar_t* name, std::size_t units, DWORD listed_attributes) {
    HANDLE entry;
    const Opened opened = open_itself(folder, name, units, kEntryAccess, 0, entry);
    if (opened != Opened::itself) return opened == Opened::gone;
    const DWORD error = mark_for_deletion(entry, listed_attributes);
    CloseHandle(entry);
    if (error != 0) fail(error);
    return error == 0;
  }

  // A folder to walk into, opened as itself and added as the deepest level; true when that
  // was done, or it was gone already.
  bool enter(HANDLE parent, const wchar_t* name, std::size_t units, DWORD listed_attributes) {
    HANDLE folder;
    const Opened opened = open_itself(parent, name, units, kFolderAccess, FILE_DIRECTORY_FILE, folder);
    if (opened != Opened::itself) return opened == Opened::gone;
    levels_.push_back(Level{folder, relative_.size(), listed_attributes});
    return true;
  }

  // The next record of the folder's listing, read through its own handle; null at its end.
  const FILE_DIRECTORY_INFORMATION* next_listed(Level& level) {
    for (;;) {
      if (level.listing_read) {
        const auto* record = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(level.listing.get() + level.listing_at);
        if (record->NextEntryOffset == 0) {
          level.listing_read = false;
        } else {
          level.listing_at += record->NextEntryOffset;
        }
        return record;
      }
      if (level.listing_ended) return nullptr;
      if (!level.listing) level.listing = std::make_unique<unsigned char[]>(kListingBytes);
      IO_STATUS_BLOCK status_block;
      const NTSTATUS status = native_.query_directory(level.folder, nullptr, nullptr, nullptr, &status_block,
                                                      level.listing.get(), kListingBytes, FileDirectoryInformation,
                                                      FALSE, nullptr, FALSE);
      if (status < 0 || status == kNoMoreFiles) {
        if (status != kNoMoreFiles) {
          fail_status(status);
          level.complete = false;
        }
        level.listing_ended = true;
        level.listing.reset();
        return nullptr;
      }
      level.listing_read = true;
      level.listing_at = 0;
    }
  }

  // Deletes the emptied folder (unless something below it was left) and closes it.
  bool leave(Level& level) {
    DWORD error = level.complete ? mark_for_deletion(level.folder, level.attributes) : ERROR_DIR_NOT_EMPTY;
    CloseHandle(level.folder);
    if (error != 0) fail(error);
    return error == 0;
  }

  const NativeCalls& native_;
  std::vector<Level> levels_;
  std::wstring relative_;   // the entry in hand, below the root ("\a\b")
  bool check_names_ = false;
  std::wstring root_name_;  // the root as its handle resolves, where names are checked
  bool posix_refused_ = false;  // the volume refused POSIX deletion once: asked no more
  DWORD first_error_ = 0;
  int pauses_left_ = kRetryPauses;
};

}  // namespace

void remove_folder_tree(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  const NativeCalls* native = native_calls();
  if (native == nullptr) {
    ec = std::make_error_code(std::errc::function_not_supported);
    return;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(extended_path(folder).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ec = system_error_code(error);
    return;
  }
  TreeWalk walk(*native);
  HANDLE root;
  do {
    root = CreateFileW(extended_path(folder).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  } while (root == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION && walk.pause_before_retry());
  if (root == INVALID_HANDLE_VALUE) {
    ec = system_error_code(GetLastError());
    return;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link where the folder was: the link goes, what it names stays. A handle that went
    // through it (Wine's) is not the link, and nothing is deleted.
    FILE_ATTRIBUTE_TAG_INFO tag;
    const bool as_link = GetFileInformationByHandleEx(root, FileAttributeTagInfo, &tag, sizeof tag) &&
                         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const DWORD error = as_link ? walk.mark_for_deletion(root, data.dwFileAttributes) : ERROR_CANT_ACCESS_FILE;
    CloseHandle(root);
    if (error != 0) ec = system_error_code(error);
    return;
  }
  if (!walk.remove(root, data.dwFileAttributes)) {
    ec = system_error_code(walk.first_error() != 0 ? walk.first_error() : ERROR_DIR_NOT_EMPTY);
  }
}

}  // namespace vornix::packer
