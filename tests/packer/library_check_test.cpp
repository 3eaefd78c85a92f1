// APP must be what the launcher can load and call: a 64-bit x86-64 DLL that exports run_code,
// or, named *.exe, a 64-bit x86-64 program that it starts. pack and build refuse anything
// else before writing a byte, verify reports it for a payload's first entry, build --payload
// warns. The libraries come from
// tests/support/write_library.py; pefile, an independent reader, confirms what each one is.
#include <gtest/gtest.h>

#include "resources/pe_image.h"
#include "support.h"

namespace vornix::test {
namespace {

struct Defect {
  const char* label;
  std::string bytes;
  const char* reason;  // after "app.dll is not a Windows library: " or "app.exe is not a 64-bit Windows program: "
  const char* name = "app.dll";
};

// What pack and build say, or with the name quoted, what verify and build --payload say.
std::string refusal(const Defect& defect, bool quoted = false) {
  const std::string name = quoted ? "'" + std::string(defect.name) + "'" : defect.name;
  return name +
         (std::string(defect.name) == "app.exe" ? " is not a 64-bit Windows program: " : " is not a Windows library: ") +
         defect.reason;
}

std::vector<Defect> defects() {
  return {
      {"text", "just some text\n", "not a PE file (no MZ signature at its start)"},
      {"empty", "", "not a PE file (no MZ signature at its start)"},
      {"MZ and nothing more", "MZ application", "not a PE file (14 bytes, too short for its headers)"},
      {"32-bit DLL", test_library("x86"), "built for 32-bit x86 (machine 0x14C), not for 64-bit x86-64"},
      {"ARM64 DLL", test_library("arm64"), "built for ARM64 (machine 0xAA64), not for 64-bit x86-64"},
      {"program", test_library("program"), "a program, not a DLL (a program is packed as one under a name that ends in .exe)"},
      {"DLL without run_code", test_library("no-run-code"), "it exports no function named run_code"},
      {"truncated export table", test_library("truncated-exports"),
       "its export table is damaged: export name 2 at address 0x105B does not end inside the export table"},
      // Program mode: a name that ends in .exe asks for a 64-bit x86-64 program.
      {"text as a program", "just some text\n", "not a PE file (no MZ signature at its start)", "app.exe"},
      {"32-bit program", test_library("x86-program"), "built for 32-bit x86 (machine 0x14C), not for 64-bit x86-64",
       "app.exe"},
      {"DLL named as a program", test_library(), "a DLL, not a program", "app.exe"},
  };
}

TEST(LibraryCheck, TheFixturesAreWhatAnIndependentReaderSays) {
  TempDir dir;
  // machine, optional header magic, DLL flag, exported names
  const std::pair<const char*, const char*> kinds[] = {
      {"library", "34404 523 True helper,run_code"},
      {"x86", "332 267 True helper,run_code"},
      {"arm64", "43620 523 True helper,run_code"},
      {"program", "34404 523 False helper,run_code"},
      {"no-run-code", "34404 523 True helper"},
  };
  for (const auto& [kind, expected] : kinds) {
    SCOPED_TRACE(kind);
    write_file(dir / "lib.dll", test_library(kind));
    const RunResult report = run({PEFILE_PYTHON3, "-c",
                                  "import sys, pefile\n"
                                  "pe = pefile.PE(sys.argv[1])\n"
                                  "names = [s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]\n"
                                  "print(pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Magic, pe.is_dll(), ','.join(names))\n",
                                  (dir / "lib.dll").string()});
    ASSERT_EQ(report.exit_code, 0) << report.err;
    EXPECT_EQ(report.out, std::string(expected) + "\n");
  }
  // The truncated table's directory ends three bytes into the last name ("run_code").
  write_file(dir / "lib.dll", test_library("truncated-exports"));
  const RunResult report = run({PEFILE_PYTHON3, "-c",
                                "import sys, pefile\n"
                                "pe = pefile.PE(sys.argv[1])\n"
                                "d = pe.OPTIONAL_HEADER.DATA_DIRECTORY[0]\n"
                                "last = pe.DIRECTORY_ENTRY_EXPORT.symbols[-1]\n"
                                "print(hex(d.VirtualAddress + d.Size), hex(pe.get_rva_from_offset(last.name_offset)))\n",
                                (dir / "lib.dll").string()});
  ASSERT_EQ(report.exit_code, 0) << report.err;
  EXPECT_EQ(report.out, "0x105e 0x105b\n");
}

TEST(LibraryCheck, PackAndBuildRefuseAnAppThatIsNoWindowsLibrary) {
  TempDir dir;
  write_file(dir / "in/data.txt", "data");
  for (const Defect& defect : defects()) {
    write_file(dir / defect.name, defect.bytes);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"pack", defect.name, "in", "-o", "out.wuz"},
          std::vector<std::string>{"build", defect.name, "in", "-o", "out.exe", "--kit", VORNIX_TEST_KIT_DIR}}) {
      SCOPED_TRACE(std::string(defect.label) + ", " + command[0]);
      RunOptions options;
      options.working_folder = dir.path();
      const RunResult result = run_tool(command, options);
      EXPECT_EQ(result.exit_code, 2) << result.err;
      EXPECT_NE(result.err.find(refusal(defect) + "\n"), std::string::npos) << result.err;
      EXPECT_EQ(files_in(dir.path()).size(), 2u) << "nothing written";
    }
    fs::remove(dir / defect.name);
  }
  // A library, and a program under a name that ends in .exe in any case, are packed.
  for (const auto& [name, kind] : {std::pair{"app.dll", "library"}, std::pair{"App.EXE", "program"}}) {
    SCOPED_TRACE(name);
    write_file(dir / name, test_library(kind));
    RunOptions options;
    options.working_folder = dir.path();
    const RunResult packed = run_tool({"pack", name, "in", "-o", "out.wuz"}, options);
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    fs::remove(dir / name);
  }
}

TEST(LibraryCheck, VerifyReportsAFirstEntryThatIsNoWindowsLibraryAndBuildWarns) {
  TempDir dir;
  std::vector<Defect> cases = defects();
  // A library larger than what the check keeps: only its headers and export table count.
  cases.push_back({"sound library", test_library() + std::string(200000, 'x'), ""});
  cases.push_back({"sound program", test_library("program") + std::string(200000, 'x'), "", "app.exe"});
  for (const Defect& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string name = std::string(c.name) == "app.exe" ? u"app.exe" : u"app.dll";
    write_file(dir / "p.wuz", "WUZ" + zstd_compress(container_of({{name, c.bytes}, {u"x.txt", "x"}}), {}));
    const RunResult verified = run_tool({"verify", (dir / "p.wuz").string()});
    const RunResult built = run_tool({"build", "--payload", (dir / "p.wuz").string(), "-o",
                                      (dir / "p.exe").string(), "--kit", VORNIX_TEST_KIT_DIR});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    if (*c.reason == '\0') {
      EXPECT_EQ(verified.exit_code, 0) << verified.out;
      EXPECT_EQ(verified.out.rfind("ok: 2 entries", 0), 0u) << verified.out;
      EXPECT_EQ(built.err, "");
      continue;
    }
    const std::string problem = refusal(c, true);
    EXPECT_EQ(verified.exit_code, 2) << verified.out;
    EXPECT_EQ(verified.out, "the first entry " + problem + "\n");
    EXPECT_EQ(built.err, "vornix-onefile: warning: " + (dir / "p.wuz").string() + ": its first entry " + problem +
                             "; the launcher cannot start it\n");
  }
}

// The check of a streamed entry keeps the first 64 KiB and the export table: a library whose
// export table lies far beyond them is judged as the whole file is, in pieces of any size.
TEST(LibraryCheck, AStreamedLibraryIsJudgedLikeTheWholeFile) {
  const auto moved = [](std::string image) {
    // One section, its raw data at 0x200: 0x20000 bytes of padding put it (and the export
    // table) past the bytes kept as headers; PointerToRawData follows.
    constexpr std::size_t kSectionTable = 0x40 + 24 + 240;
    image.insert(0x200, std::string(0x20000, '\0'));
    const std::uint32_t raw = 0x200 + 0x20000;
    for (int i = 0; i < 4; ++i) image[kSectionTable + 20 + i] = static_cast<char>(raw >> (8 * i));
    return image + std::string(0x30000, 'x');
  };
  for (const char* kind : {"library", "no-run-code", "truncated-exports"}) {
    const std::string image = moved(test_library(kind));
    const std::string whole = resources::library_problem(image);
    EXPECT_EQ(whole.empty(), std::string(kind) == "library") << kind << ": " << whole;
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(kind) + ", pieces of " + std::to_string(piece));
      resources::StreamedLibraryCheck streamed(image.size());
      for (std::size_t at = 0; at < image.size(); at += piece) {
        streamed.add(std::string_view(image).substr(at, piece));
      }
      EXPECT_EQ(streamed.problem(), whole);
    }
  }
}

}  // namespace
}  // namespace vornix::test
