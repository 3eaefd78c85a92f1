// The Windows packer's output writer (packer/system_files.h) on a write that the system
// reports as done but that moved nothing. No real file under Wine answers so, so a stub in
// the import slot of WriteFile answers in its place, called in this process on a real file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "packer/system_files.h"
#include "process_runner.h"
#include "resources/failure.h"
#include "tests/support/import_slot.h"

extern "C" decltype(&WriteFile) __imp_WriteFile;

namespace {

int write_calls = 0;

// Success with nothing written; after a bound, a failure, so that a writer that asks again
// for ever ends with a message of its own instead of hanging the test.
BOOL WINAPI write_nothing(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  if (++write_calls < 100) return TRUE;
  SetLastError(ERROR_HANDLE_DISK_FULL);
  return FALSE;
}

void set_import_slot(decltype(&WriteFile) function) {
  vornix_test::set_import_slot(__imp_WriteFile, function);
}

TEST(PackerOutputFile, AWriteThatMovesNothingFailsNamingTheFile) {
  const std::wstring folder = vornix_test::make_temp_directory(L"vornix_output_file_");
  const std::wstring path = folder + L"\\out.wuz";
  std::string message;
  {
    vornix::packer::OutputFile out(path);
    const decltype(&WriteFile) system_write = __imp_WriteFile;
    set_import_slot(write_nothing);
    try {
      out.write("WUZ", 3);
    } catch (const vornix::Failure& failure) {
      message = failure.what();
    }
    set_import_slot(system_write);
  }
  EXPECT_EQ(write_calls, 1) << "the writer asked again after a write of nothing";
  // ERROR_WRITE_FAULT (29) in Wine's words, as the launcher reports such a write.
  EXPECT_EQ(message, std::filesystem::path(path).u8string() + ": cannot be written: Write fault");
  DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
