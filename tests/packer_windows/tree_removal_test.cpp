// The Windows packer's removal of its own folder trees (packer/tree_removal.h), called in this
// process on real folders under Wine: a tree shaped like build's work folder, with links that
// lead out of it, a read-only file and a chain deeper than any path the wide API takes
// without the extended form. Every tree lies in a scratch folder that this test made, with a
// canary beside it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "packer/file_access.h"
#include "process_runner.h"
#include "tests/support/import_slot.h"

extern "C" decltype(&SetFileInformationByHandle) __imp_SetFileInformationByHandle;

namespace {

namespace files = vornix::packer::files;

class Scratch {
 public:
  Scratch() : path_(vornix_test::make_temp_directory(L"vornix_tree_removal_")) {
    vornix_test::write_file(path_ + L"\\canary.txt", "canary");
  }
  ~Scratch() {
    EXPECT_EQ(vornix_test::read_file(path_ + L"\\canary.txt"), "canary");
    vornix_test::remove_tree(path_);  // made by this test; its links are gone by now
  }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Whether the volume says it keeps links. Wine's say not, while Unix links are there and
// are followed when opened: there the removal leaves them (packer/tree_removal.h).
bool volume_keeps_links(const std::wstring& path) {
  DWORD flags = 0;
  const std::wstring root = path.substr(0, 3);
  return GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_SUPPORTS_REPARSE_POINTS) != 0;
}

// The entries below `folder`, relative to it, without walking into links.
void list_tree(const std::wstring& folder, const std::wstring& relative, std::vector<std::wstring>& entries) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + relative + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(relative + L"\\" + name);
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      list_tree(folder, relative + L"\\" + name, entries);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// build's work folder as a run leaves it, and more: a link to a folder outside at its top
// and one further down, a read-only file, and a chain of 300 folders (about 1,500
// characters of path) with files at its bottom and a read-only one half-way.
TEST(PackerTreeRemoval, RemovesAWorkFolderAndNothingItsLinksName) {
  Scratch scratch;
  const std::wstring outside = scratch / L"outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((outside + L"\\kept").c_str(), nullptr));
  vornix_test::write_file(outside + L"\\canary.txt", "outside canary");
  vornix_test::write_file(outside + L"\\kept\\inner.txt", "inner canary");

  const std::wstring work = scratch / (L"vornix-onefile-" + std::to_wstring(GetCurrentProcessId()) + L"-123456");
  ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
  vornix_test::write_file(work + L"\\payload.wuz", "WUZ payload");
  vornix_test::write_file(work + L"\\signing-output.txt", "tool output");
  vornix_test::write_file(work + L"\\read-only.exe", "MZ");
  ASSERT_TRUE(SetFileAttributesW((work + L"\\read-only.exe").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryW((work + L"\\sub").c_str(), nullptr));
  ASSERT_TRUE(vornix_test::make_directory_link(work + L"\\linked", outside));
  ASSERT_TRUE(vornix_test::make_directory_link(work + L"\\sub\\linked too", outside));
  std::wstring folder = L"\\\\?\\" + work;
  for (int level = 0; level < 300; ++level) {
    folder += L"\\d" + std::to_wstring(level);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << level;
    if (level == 150) {
      vornix_test::write_file(folder + L"\\read-only.txt", "r");
      ASSERT_TRUE(SetFileAttributesW((folder + L"\\read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    }
  }
  for (int file = 0; file < 20; ++file) vornix_test::write_file(folder + L"\\f" + std::to_wstring(file), "x");

  std::error_code ec;
  files::remove_all(work, ec);

  EXPECT_EQ(vornix_test::read_file(outside + L"\\canary.txt"), "outside canary");
  EXPECT_EQ(vornix_test::read_file(outside + L"\\kept\\inner.txt"), "inner canary");
  std::vector<std::wstring> left;
  list_tree(work, L"", left);
  std::sort(left.begin(), left.end());
  if (volume_keeps_links(work)) {
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(vornix_test::path_exists(work)) << "the work folder is still there";
  } else {
    // Wine: the links, and the folders that hold them, and nothing else.
    EXPECT_TRUE(ec);
    EXPECT_EQ(left, (std::vector<std::wstring>{L"\\linked", L"\\sub", L"\\sub\\linked too"}));
    for (const wchar_t* link : {L"\\linked", L"\\sub\\linked too"}) {
      if (std::find(left.begin(), left.end(), link) != left.end()) {
        EXPECT_TRUE(vornix_test::remove_directory_link(work + link));
      }
    }
    RemoveDirectoryW((work + L"\\sub").c_str());
    EXPECT_TRUE(RemoveDirectoryW(work.c_str())) << "more than the links was left";
  }
  EXPECT_EQ(vornix_test::read_file(outside + L"\\canary.txt"), "outside canary");
}

// Where the system has POSIX deletion (Wine 8 has not: the call fails with error 87), it is
// what each entry gets: a recorder in the import slot of SetFileInformationByHandle answers
// the extended call as such a system does, and the entry goes, read-only or not.
std::vector<std::pair<int, DWORD>> deletion_calls;
decltype(&SetFileInformationByHandle) system_set_information;

constexpr int kDispositionInfoEx = 21;  // FileDispositionInfoEx, with FILE_DISPOSITION_INFO_EX

BOOL WINAPI record_set_information(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
  if (kind != kDispositionInfoEx) {
    deletion_calls.push_back({kind, 0});
    return system_set_information(handle, kind, information, size);
  }
  deletion_calls.push_back({kind, *static_cast<DWORD*>(information)});
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  system_set_information(handle, FileBasicInfo, &basic, sizeof basic);
  FILE_DISPOSITION_INFO delete_it{TRUE};
  return system_set_information(handle, FileDispositionInfo, &delete_it, sizeof delete_it);
}

void set_import_slot(decltype(&SetFileInformationByHandle) function) {
  vornix_test::set_import_slot(__imp_SetFileInformationByHandle, function);
}

TEST(PackerTreeRemoval, DeletesWithPosixSemanticsWhereTheSystemHasThem) {
  Scratch scratch;
  const std::wstring work = scratch / L"work";
  ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((work + L"\\sub").c_str(), nullptr));
  vornix_test::write_file(work + L"\\sub\\file.txt", "x");
  vornix_test::write_file(work + L"\\read-only.txt", "x");
  ASSERT_TRUE(SetFileAttributesW((work + L"\\read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  system_set_information = __imp_SetFileInformationByHandle;
  set_import_slot(record_set_information);
  std::error_code ec;
  files::remove_all(work, ec);
  set_import_slot(system_set_information);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(vornix_test::path_exists(work));
  // Delete, POSIX semantics, ignore read-only: once per entry (two files, two folders), and
  // never the read-only attribute cleared or the plain call made.
  const std::vector<std::pair<int, DWORD>> expected(4, {kDispositionInfoEx, 0x13});
  EXPECT_EQ(deletion_calls, expected);
}

}  // namespace
