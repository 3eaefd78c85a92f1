// The extended-length form that the Windows packer hands to every file call, for each way a
// user may spell a path: it must name the same file the plain spelling names, since the
// system takes an extended path literally (no "/", ".", ".." or relative parts).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "packer/file_access.h"
#include "process_runner.h"

namespace {

namespace fs = std::filesystem;
using vornix::packer::extended_path;
using vornix::packer::ordinary_path;

// Gives the current folder without a trailing separator, so that a row can append L"\\sub" to it.
// When the call fails it returns 0, which leaves an empty string for the caller to reject.
std::wstring current_directory() {
  // Room for the longest path the wide API handles, 32,767 characters and the terminator, so a
  // deep build folder still fits.
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
  if (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
  return buffer;
}

TEST(ExtendedPath, EverySpellingBecomesOneAbsoluteLiteralPath) {
  const std::wstring here = current_directory();
  // Rejects the empty string of a failed call and also a drive root, whose kept separator would be
  // doubled in the expected paths below.
  ASSERT_GT(here.size(), 3u);
  ASSERT_EQ(here[1], L':') << "the test runs from a folder on a drive";
  // For C:\work the last separator is at index 2, so this is C: and the ".." row expects
  // \\?\C:\file.txt.
  const std::wstring parent = here.substr(0, here.rfind(L'\\'));
  const std::wstring drive = here.substr(0, 2);
  const std::wstring long_name(300, L'x');
  const struct {
    const char* what;
    std::wstring given;
    std::wstring expected;
  } kCases[] = {
      {"drive path", L"C:\\dir\\file.txt", L"\\\\?\\C:\\dir\\file.txt"},
      {"lower-case drive kept", L"d:\\dir\\file.txt", L"\\\\?\\d:\\dir\\file.txt"},
      {"forward slashes", L"C:/dir/sub/file.txt", L"\\\\?\\C:\\dir\\sub\\file.txt"},
      {"mixed separators, doubled", L"C:\\dir//sub\\/file.txt", L"\\\\?\\C:\\dir\\sub\\file.txt"},
      {". and .. by name", L"C:\\dir\\.\\sub\\..\\..\\other\\file.txt", L"\\\\?\\C:\\other\\file.txt"},
      {"folder with a trailing separator", L"C:\\dir\\sub\\", L"\\\\?\\C:\\dir\\sub"},
      {"drive root", L"C:\\", L"\\\\?\\C:\\"},
      {"relative to the current directory", L"sub\\file.txt", L"\\\\?\\" + here + L"\\sub\\file.txt"},
      {"relative with forward slashes", L"sub/deeper/file.txt", L"\\\\?\\" + here + L"\\sub\\deeper\\file.txt"},
      {"the current directory", L".", L"\\\\?\\" + here},
      {"up from the current directory", L"..\\file.txt", L"\\\\?\\" + parent + L"\\file.txt"},
      {"root of the current drive", L"\\top\\file.txt", L"\\\\?\\" + drive + L"\\top\\file.txt"},
      {"UNC share", L"\\\\server\\share\\dir\\file.txt", L"\\\\?\\UNC\\server\\share\\dir\\file.txt"},
      {"UNC share with forward slashes", L"//server/share/dir/../file.txt", L"\\\\?\\UNC\\server\\share\\file.txt"},
      {"already extended, taken literally", L"\\\\?\\C:\\dir\\..\\file.txt", L"\\\\?\\C:\\dir\\..\\file.txt"},
      {"already extended UNC", L"\\\\?\\UNC\\server\\share\\f", L"\\\\?\\UNC\\server\\share\\f"},
      {"a device", L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      {"a device by its plain name", L"NUL", L"\\\\.\\NUL"},
      {"non-ASCII names",
       L"C:\\\u00dcn\u00efc\u00f6d\u00e9\\\u65e5\u672c\u8a9e\\emoji \U0001F600.txt",
       L"\\\\?\\C:\\\u00dcn\u00efc\u00f6d\u00e9\\\u65e5\u672c\u8a9e\\emoji \U0001F600.txt"},
      {"beyond 260 characters", L"C:\\" + long_name + L"\\" + long_name, L"\\\\?\\C:\\" + long_name + L"\\" + long_name},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + ": " + vornix_test::narrow(c.given));
    // Compares the stored text, because path's own equality takes "/" and "\" as the same
    // separator on Windows and would miss one left unconverted.
    EXPECT_EQ(vornix_test::narrow(extended_path(fs::path(c.given)).native()), vornix_test::narrow(c.expected));
  }
}

TEST(ExtendedPath, WhatTheSystemHandsBackIsShownInItsOrdinaryForm) {
  const struct {
    std::wstring given;
    std::wstring expected;
  } kCases[] = {
      {L"\\\\?\\C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      {L"\\\\?\\UNC\\server\\share\\file.txt", L"\\\\server\\share\\file.txt"},
      {L"C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      {L"relative\\file.txt", L"relative\\file.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(vornix_test::narrow(c.given));
    EXPECT_EQ(vornix_test::narrow(ordinary_path(fs::path(c.given)).native()), vornix_test::narrow(c.expected));
  }
}

}  // namespace
