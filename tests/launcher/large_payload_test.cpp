// A payload past 2 GB, the size at which Windows stops loading an image (Wine has no such
// limit, so the size of the image is read from its headers by an independent reader): built
// by the Windows packer from incompressible data, it must leave SizeOfImage small, run end
// to end with its large file unpacked byte for byte, and be read by list, verify and info.
// Needs about 7 GiB of free disk and a few minutes; skipped, saying so, without the room.
// Everything it writes lies in one folder below %TEMP% that it makes and removes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_report.h"
#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;
using vornix_test::ProcessRun;

// 2 GiB and 96 MiB: stored uncompressed, the payload passes 0x80000000 bytes.
constexpr std::uint64_t kDataBytes = (std::uint64_t{2048} + 96) << 20;
// The data file, the executable and the unpacked copy, with room to spare.
constexpr std::uint64_t kDiskNeeded = std::uint64_t{7} << 30;
constexpr DWORD kPiece = 4 << 20;

// Incompressible bytes from a fixed seed (xorshift64*), written in large pieces.
void write_random_file(const std::wstring& path, std::uint64_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<std::uint64_t> piece(kPiece / 8);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::uint64_t left = size; left > 0;) {
    for (std::uint64_t& word : piece) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      word = state * 0x2545F4914F6CDD1DULL;
    }
    DWORD want = static_cast<DWORD>(left < kPiece ? left : kPiece), written = 0;
    ASSERT_TRUE(WriteFile(file, piece.data(), want, &written, nullptr) && written == want);
    left -= want;
  }
  CloseHandle(file);
}

// Whether two files hold the same bytes, read side by side in large pieces.
bool same_bytes(const std::wstring& a, const std::wstring& b) {
  HANDLE files[2] = {CreateFileW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                     CreateFileW(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
  bool same = files[0] != INVALID_HANDLE_VALUE && files[1] != INVALID_HANDLE_VALUE;
  std::vector<char> first(kPiece), second(kPiece);
  while (same) {
    DWORD got_first = 0, got_second = 0;
    same = ReadFile(files[0], first.data(), kPiece, &got_first, nullptr) &&
           ReadFile(files[1], second.data(), kPiece, &got_second, nullptr) && got_first == got_second &&
           memcmp(first.data(), second.data(), got_first) == 0;
    if (got_first == 0) break;
  }
  for (HANDLE file : files) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return same;
}

ProcessResult run_packer(std::vector<std::wstring> arguments, const std::wstring& folder) {
  ProcessRun run;
  run.program = vornix_test::windows_path(PACKER_EXE);
  run.arguments = std::move(arguments);
  run.working_directory = folder;
  run.timeout_ms = 600000;
  return vornix_test::run_process(run);
}

TEST(LargePayload, PastTwoGigabytesTheImageStaysSmallAndEveryByteArrives) {
  const std::wstring scratch = vornix_test::make_temp_directory(L"vornix_large_payload_");
  ULARGE_INTEGER free_bytes = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(scratch.c_str(), &free_bytes, nullptr, nullptr));
  if (free_bytes.QuadPart < kDiskNeeded) {
    vornix_test::remove_tree(scratch);  // made above, empty
    GTEST_SKIP() << "the payload past 2 GB needs " << (kDiskNeeded >> 20) << " MiB of free disk, and "
                 << (free_bytes.QuadPart >> 20) << " MiB are free: skipped";
  }
  struct RemoveScratch {
    std::wstring path;
    ~RemoveScratch() { vornix_test::remove_tree(path); }  // made by this test, with all it wrote
  } remove_scratch{scratch};
  const std::wstring input = scratch + L"\\input", temp = scratch + L"\\temp", cwd = scratch + L"\\cwd";
  for (const std::wstring& folder : {input, temp, cwd}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  vornix_test::write_file(cwd + L"\\canary.txt", "canary");
  write_random_file(input + L"\\big.bin", kDataBytes);

  const std::wstring executable = scratch + L"\\large.exe";
  ProcessResult built = run_packer({L"build", vornix_test::executable_directory() + L"\\fixture_app.dll", input,
                                    L"-o", executable, L"--level", L"1", L"--cache", L"--cache-dir",
                                    L"{TEMP}\\vornix_large_cache", L"--kit", vornix_test::windows_path(KIT_DIR)},
                                   scratch);
  ASSERT_EQ(built.exit_code, 0u) << built.out << built.err;
  EXPECT_EQ(built.err.find("cannot be signed"), std::string::npos) << "a launcher under 4 GiB can be signed: no note";

  // SizeOfImage, as pefile reads it.
  const std::string report = vornix_test::unix_path(scratch + L"\\size_of_image.txt");
  ASSERT_EQ(vornix_test::run_unix_command("/usr/bin/python3 -c 'import pefile, sys; pe = pefile.PE(sys.argv[1], fast_load=True); "
                                          "print(pe.OPTIONAL_HEADER.SizeOfImage)' '" +
                                              vornix_test::unix_path(executable) + "' > '" + report + "'",
                                          scratch),
            0u);
  const std::uint64_t size_of_image = std::stoull(vornix_test::read_file(scratch + L"\\size_of_image.txt"));
  EXPECT_LT(size_of_image, 0x80000000u);
  EXPECT_LT(size_of_image, 16u << 20) << "the image is the launcher's alone";
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  ASSERT_TRUE(GetFileAttributesExW(executable.c_str(), GetFileExInfoStandard, &attributes));
  EXPECT_GT((std::uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow, kDataBytes);

  ProcessRun run;
  run.program = executable;
  run.arguments = {L"report"};
  run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt}, {L"TMP", temp}, {L"TEMP", temp}};
  run.working_directory = cwd;
  run.timeout_ms = 600000;
  ProcessResult ran = vornix_test::run_process(run);
  ASSERT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
  // The build adds the payload hash's first 16 hex digits to the folder's name.
  const std::string library = vornix_test::report_values(ran.out)["library"];
  const std::string cache_prefix = vornix_test::narrow(temp + L"\\vornix_large_cache-");
  ASSERT_EQ(library.rfind(cache_prefix, 0), 0u) << library;
  ASSERT_EQ(library.size(), cache_prefix.size() + 16 + std::string("\\fixture_app.dll").size()) << library;
  const std::wstring cache = vornix_test::widen(library.substr(0, cache_prefix.size() + 16));
  EXPECT_EQ(vornix_test::report_values(ran.out)["library"], vornix_test::narrow(cache) + "\\fixture_app.dll");
  EXPECT_TRUE(same_bytes(input + L"\\big.bin", cache + L"\\big.bin")) << "the large file arrives byte for byte";
  EXPECT_EQ(vornix_test::read_file(cwd + L"\\canary.txt"), "canary");

  ProcessResult listed = run_packer({L"list", executable}, scratch);
  EXPECT_EQ(listed.exit_code, 0u) << listed.err;
  EXPECT_NE(listed.out.find(std::to_string(kDataBytes) + "  big.bin"), std::string::npos) << listed.out;
  ProcessResult verified = run_packer({L"verify", executable}, scratch);
  EXPECT_EQ(verified.exit_code, 0u) << verified.out << verified.err;
  EXPECT_EQ(verified.out.rfind("ok: 2 entries, ", 0), 0u) << verified.out;
  ProcessResult info = run_packer({L"info", executable}, scratch);
  EXPECT_EQ(info.exit_code, 0u) << info.err;
  EXPECT_NE(info.out.find("  placement:           after the image, read from the file: a payload over 1 GiB "
                          "stays out of the image, since Windows loads no image of 2 GiB or more"),
            std::string::npos)
      << info.out;
}

}  // namespace
