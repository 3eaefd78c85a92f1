// list, verify, extract and info on built executables and payload files, as real processes:
// extraction reproduces the packed tree and never writes outside its folder.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "format/container.h"
#include "format/payload_locator.h"
#include "resources/pe_image.h"
#include "support.h"

namespace vornix::test {
namespace {

using Tree = std::map<std::string, std::string>;  // relative path with '/', content

// Every regular file below `root`, by relative path.
Tree tree_of(const fs::path& root) {
  // Only regular files enter the map, so an empty folder or one created by mistake goes unnoticed
  // by a comparison of two trees; tests that care about folders check them with fs::exists. The
  // keys are relative and use '/', which lets a tree read from disk equal one written out as a
  // literal.
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return tree;
}

// The inverse of tree_of for a tree of files. Parent folders such as data/deep/er/still are made
// nowhere else, so this relies on write_file to create them.
void make_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [relative, content] : tree) write_file(root / relative, content);
}

// The seed is fixed, so runs are repeatable and each call starts the same sequence: a shorter
// result is a prefix of a longer one. random_bytes(32768) is thus random_bytes(32769) without its
// last byte, and a file cut or padded by one byte shows up only through its length.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// The first input is the application library and the rest are files or folders to pack with it.
// The result is handed back unchecked, so the caller must assert on the exit code before using the
// output.
RunResult build_exe(const std::vector<std::string>& inputs, const fs::path& output) {
  std::vector<std::string> args = {"build"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-o", output.string(), "--kit", VORNIX_TEST_KIT_DIR, "--product", "Inspected"});
  return run_tool(args);
}

// A payload file holding `records` exactly, names and all, compressed by the zstd program.
fs::path payload_file(const fs::path& path, const std::vector<Record>& records) {
  // The magic stands in front of the compressed stream, not inside it. Records go in without the
  // packer's own checks on names, which lets the tests below store names that extract must refuse.
  // The path comes back so that a call can initialise a constant.
  write_file(path, PAYLOAD_MAGIC + zstd_compress(container_of(records), {}));
  return path;
}

// The sizes cover an empty file, one of exactly 32 KiB and one a byte longer, so that an error at
// a 32 KiB buffer boundary would change the content or the length. The last name has non-ASCII
// characters in UTF-8, which must survive the UTF-16 names of the container and come back as the
// same bytes.
TEST(Extract, ReproducesThePackedTreeByteForByte) {
  TempDir dir;
  const Tree tree = {
      {"app.dll", test_library() + random_bytes(70000)},
      {"top.txt", "top level\n"},
      {"data/empty.bin", ""},
      {"data/chunks/exactly_32768.bin", random_bytes(32768)},
      {"data/chunks/one_more_32769.bin", random_bytes(32769)},
      {"data/deep/er/still/n\xC3\xA4me \xE2\x98\x83.txt", "non-ASCII name"},
  };
  make_tree(dir / "in", tree);
  // The application library also lies in the input folder. The count of 6 files expected below
  // holds only if it is packed once, not a second time as a member of the folder.
  ASSERT_EQ(build_exe({(dir / "in/app.dll").string(), (dir / "in").string()}, dir / "App.exe").exit_code, 0);
  ASSERT_EQ(run_tool({"pack", (dir / "in/app.dll").string(), (dir / "in").string(), "-o",
                      (dir / "app.wuz").string()}).exit_code, 0);

  // The executable and the payload file come from the same inputs, so both must unpack to the same
  // tree and report the same totals.
  for (const char* file : {"App.exe", "app.wuz"}) {
    SCOPED_TRACE(file);
    const fs::path target = dir / "out" / file / "new";  // folders that do not exist yet
    const RunResult result = run_tool({"extract", (dir / file).string(), target.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The total is summed from the tree, not written as a constant: 71024 + 10 + 0 + 32768 + 32769
    // + 14 = 136585 bytes, with the 1024 bytes of the test library in the first figure.
    std::uint64_t bytes = 0;
    for (const auto& entry : tree) bytes += entry.second.size();
    EXPECT_EQ(result.out, "extracted 6 files (" + std::to_string(bytes) + " bytes) into " + target.string() + "\n");
    // Comparing inside EXPECT_TRUE keeps a failure from printing both trees, well over 100 KB of
    // random bytes each.
    EXPECT_TRUE(tree_of(target) == tree) << "the extracted tree differs from the packed one";
  }
}

// The name under test is the third record, after two valid ones, and a fourth record is bad too.
// This shows that a late refusal still keeps the earlier good files from being written, and that
// the check goes on past the first bad name.
TEST(Extract, RefusesNamesThatWouldLandOutsideTheFolderAndWritesNothing) {
  // The expected problem tells which rule catches a name. In sub/../../evil.txt the forward slash
  // is refused as a character, while the same path with backslashes is refused for its '..'
  // component; a leading slash of either kind counts as an absolute path.
  const struct {
    std::u16string name;
    const char* shown;
    const char* problem;
  } cases[] = {
      {u"..\\evil.txt", "'..\\evil.txt'", "has a '.' or '..' path component"},
      {u"sub\\..\\..\\evil.txt", "'sub\\..\\..\\evil.txt'", "has a '.' or '..' path component"},
      {u"sub/../../evil.txt", "'sub/../../evil.txt'", "contains one of < > \" / \\ | ? *"},
      {u"\\evil.txt", "'\\evil.txt'", "is an absolute path"},
      {u"/evil.txt", "'/evil.txt'", "is an absolute path"},
      {u"C:\\evil.txt", "'C:\\evil.txt'", "starts with a drive letter"},
      {u"c:evil.txt", "'c:evil.txt'", "starts with a drive letter"},
      {u"sub\\.\\evil.txt", "'sub\\.\\evil.txt'", "has a '.' or '..' path component"},
      {u"sub\\\\evil.txt", "'sub\\\\evil.txt'", "has an empty path component"},
      {u"file.txt:stream", "'file.txt:stream'", "alternate data stream"},
      {u"NUL.txt", "'NUL.txt'", "reserves as a device name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    const fs::path payload = payload_file(
        dir / "evil.wuz", {{u"app.dll", "MZ"}, {u"good.txt", "good"}, {c.name, "evil"}, {u"\\\\unc\\x", "!"}});
    // The folder lies two levels down, so that "..\..\" would reach `dir` itself.
    const fs::path target = dir / "a/b/out";
    const RunResult result = run_tool({"extract", payload.string(), target.string()});
    EXPECT_EQ(result.exit_code, 2);
    // Records are numbered from 1, so app.dll is 1, good.txt is 2 and the name under test is 3.
    EXPECT_NE(result.err.find("record 3 " + std::string(c.shown) + ": name "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("record 4 '\\\\unc\\x': name is an absolute path"), std::string::npos)
        << "every refused record is named\n" << result.err;
    EXPECT_NE(result.err.find("nothing extracted: 2 entries refused"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    // The target is a/b/out, so the absence of its topmost folder proves that no part of the path
    // was created before the names were checked.
    EXPECT_FALSE(fs::exists(dir / "a")) << "not even the folder is made";
    EXPECT_EQ(files_in(dir.path()).size(), 1u) << "only the payload";
  }
}

// The bad name here travels through a built launcher, which shows that extract applies its checks
// to a payload found inside an executable as well as to a bare file.
TEST(Extract, ReadsTheExecutableAndItsRefusalsAlike) {
  TempDir dir;
  const fs::path payload =
      payload_file(dir / "evil.wuz", {{u"app.dll", "MZ"}, {u"..\\..\\evil.txt", "evil"}});
  // Such a launcher is built only when asked for, as here, for a test.
  ASSERT_EQ(run_tool({"build", "--payload", payload.string(), "-o", (dir / "Evil.exe").string(), "--kit",
                      VORNIX_TEST_KIT_DIR, "--allow-unsafe-names"}).exit_code, 0);
  const RunResult result = run_tool({"extract", (dir / "Evil.exe").string(), (dir / "a/b").string()});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("record 2 '..\\..\\evil.txt': name has a '.' or '..' path component"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(dir / "a"));
  // From the target a/b, the name ..\..\evil.txt climbs two levels and would land exactly here, so
  // this is the place where an escaped file would appear.
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

// Five records become four files: DUP.TXT overwrites Dup.txt but keeps the first spelling, and
// data\b.txt goes into the folder already made as Data. On a case-sensitive file system this
// happens only because extract matches the names itself.
TEST(Extract, NamesMatchCaseInsensitivelyAsOnWindows) {
  TempDir dir;
  const fs::path payload = payload_file(dir / "p.wuz", {
      {u"app.dll", "MZ"},
      {u"Dup.txt", "first"},
      {u"Data\\a.txt", "a"},
      {u"data\\b.txt", "b"},
      {u"DUP.TXT", "second"},
  });
  const RunResult result = run_tool({"extract", payload.string(), (dir / "out").string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("note: record 5 'DUP.TXT': is the same name as 'Dup.txt', case ignored; it replaces that file"), std::string::npos)
      << result.err;
  const Tree expected = {{"app.dll", "MZ"}, {"Dup.txt", "second"}, {"Data/a.txt", "a"}, {"Data/b.txt", "b"}};
  EXPECT_TRUE(tree_of(dir / "out") == expected);
  // The bytes count what is left on disk, not what was read: 2 for MZ, 6 for second and 1 each for
  // a and b make 10. The 5 bytes of the replaced first are not included.
  EXPECT_NE(result.out.find("extracted 4 files (10 bytes)"), std::string::npos) << result.out;
}

// A payload of the shared table's pairs, each in a folder of its own: verify warns about
// exactly the pairs that Windows takes as one name, and extract writes such a pair as one
// file, spelled as the first record and holding the second's bytes, as the launcher's file
// system does on Windows; any other pair stays two files.
TEST(Extract, PairsOfNamesAreOneFileExactlyWhenWindowsTakesThemAsOne) {
  const std::vector<vornix_test::NamePairCase> cases = name_pair_cases();
  // With an empty table the loops below would check nothing and the test would pass.
  ASSERT_FALSE(cases.empty());
  TempDir dir;
  std::vector<Record> records = {{u"app.dll", test_library()}};
  Tree expected = {{"app.dll", test_library()}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A folder for each pair keeps names of different pairs from matching one another, which would
    // add warnings and replace files that belong to another case.
    const std::string folder = "pair_" + std::to_string(i + 1);
    records.push_back({utf16_of(folder + "\\" + cases[i].first), "first"});
    records.push_back({utf16_of(folder + "\\" + cases[i].second), "second"});
    // For a pair that is one name, the key is the first spelling and the content the second's, and
    // no key is added for the second spelling. For any other pair, both keys exist with their own
    // content.
    expected[folder + "/" + cases[i].first] = cases[i].same_on_windows ? "second" : "first";
    if (!cases[i].same_on_windows) expected[folder + "/" + cases[i].second] = "second";
  }
  const fs::path payload = payload_file(dir / "pairs.wuz", records);
  const RunResult verify = run_tool({"verify", payload.string()});
  const RunResult extract = run_tool({"extract", payload.string(), (dir / "out").string()});
  // Names that collide are only worth a warning: verify still succeeds, as extract does.
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  ASSERT_EQ(extract.exit_code, 0) << extract.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first + " and " + cases[i].second + ": " + cases[i].note);
    const std::string folder = "pair_" + std::to_string(i + 1);
    // The application library is record 1, so pair i holds records 2i + 2 and 2i + 3, and the
    // message names the second of them. For i = 0 these are records 2 and 3, so the line starts
    // with record 3.
    const std::string line = "record " + std::to_string(2 * i + 3) + " '" + folder + "\\" + cases[i].second +
                             "': is the same name as '" + folder + "\\" + cases[i].first +
                             "', case ignored; it replaces that file\n";
    // Comparing the two truth values checks both directions: the line must be there for a pair
    // that is one name and must be missing for a pair that is not.
    EXPECT_EQ(verify.err.find("warning: " + line) != std::string::npos, cases[i].same_on_windows) << verify.err;
    EXPECT_EQ(extract.err.find("note: " + line) != std::string::npos, cases[i].same_on_windows) << extract.err;
  }
  EXPECT_TRUE(tree_of(dir / "out") == expected);
}

TEST(Extract, RefusesAFolderInUseAndDefectivePayloads) {
  TempDir dir;
  const std::string good = PAYLOAD_MAGIC + zstd_compress(container_of({{u"app.dll", "MZ"}, {u"x.txt", "x"}}), {});
  write_file(dir / "good.wuz", good);
  // Cutting 6 bytes off the end leaves the magic and the start of the zstd frame intact, so the
  // payload is recognised and the defect shows only when decoding runs out of input.
  write_file(dir / "truncated.wuz", good.substr(0, good.size() - 6));
  // A case-sensitive file system could hold the file a beside a folder A, so this conflict is
  // found only by comparing names with case ignored.
  payload_file(dir / "file-and-folder.wuz", {{u"app.dll", "MZ"}, {u"a", "file"}, {u"A\\b.txt", "below"}});
  write_file(dir / "used/keep.txt", "already here");
  write_file(dir / "a-file", "not a folder");

  const struct {
    const char* payload;
    const char* target;
    const char* out;  // standard output, exactly
    std::string err;  // a fragment of standard error
  } cases[] = {
      {"good.wuz", "used", "", (dir / "used").string() + ": is not empty"},
      {"good.wuz", "a-file", "", (dir / "a-file").string() + ": exists and is not a folder"},
      {"truncated.wuz", "new",
       "Error, couldn't decode attached data.\n", "nothing extracted: the payload is defective"},
      {"file-and-folder.wuz", "new", "", "record 3 'A\\b.txt': needs a folder where 'a' is a file, case ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload + std::string(" into ") + c.target);
    const RunResult result = run_tool({"extract", (dir / c.payload).string(), (dir / c.target).string()});
    EXPECT_EQ(result.exit_code, 2);
    // Only the first line of the output is compared. When the output has no newline, find returns
    // npos, and npos + 1 wraps to 0, which gives the empty string that the refusals without output
    // expect.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), c.out);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  // Checked after the loop, this covers both cases that aim at the folder new: neither the
  // truncated stream nor the conflict of names may leave it behind, even though each payload
  // starts with a valid app.dll.
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(files_in(dir / "used").size(), 1u);
}

// The executable is built from the very payload file it is compared with, so any difference in
// what the commands print comes from how the payload is found, not from its content.
TEST(Inspect, ListVerifyAndInfoReadAnExecutableAsTheyReadItsPayload) {
  TempDir dir;
  // The sizes return in the expected output: 1024 + 1000 = 2024 bytes for the library and 5 for
  // the text, 2029 in all.
  const std::vector<Record> records = {
      {u"app.dll", test_library() + std::string(1000, 'z')},
      {u"data\\t\u00E9xt.txt", "hello"},
  };
  const fs::path payload = payload_file(dir / "p.wuz", records);
  ASSERT_EQ(run_tool({"build", "--payload", payload.string(), "-o", (dir / "App.exe").string(), "--kit",
                      VORNIX_TEST_KIT_DIR, "--company", "Info Co", "--version", "2.0.0.7"}).exit_code, 0);
  // verify ends by naming the formats it read: the executable's locator and kit besides.
  const struct {
    const char* command;
    std::string exe_tail, payload_tail;
  } kCommands[] = {
      {"list", "", ""},
      {"verify", "formats: container 1, payload locator 1, kit 1\n", "formats: container 1\n"},
  };
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.command);
    const RunResult from_exe = run_tool({c.command, (dir / "App.exe").string()});
    const RunResult from_payload = run_tool({c.command, payload.string()});
    EXPECT_EQ(from_exe.exit_code, 0) << from_exe.err;
    // These two assertions must come before the subtractions below: the sizes are unsigned, and an
    // output shorter than its tail would wrap to a huge offset and make substr throw.
    ASSERT_GE(from_exe.out.size(), c.exe_tail.size());
    ASSERT_GE(from_payload.out.size(), c.payload_tail.size());
    const std::size_t exe_body = from_exe.out.size() - c.exe_tail.size();
    const std::size_t payload_body = from_payload.out.size() - c.payload_tail.size();
    EXPECT_EQ(from_exe.out.substr(exe_body), c.exe_tail) << from_exe.out;
    EXPECT_EQ(from_payload.out.substr(payload_body), c.payload_tail) << from_payload.out;
    // With the tails cut off, the rest must match to the byte, so the body may not mention the
    // file's own name or kind.
    EXPECT_EQ(from_exe.out.substr(0, exe_body), from_payload.out.substr(0, payload_body));
    EXPECT_EQ(from_exe.err, from_payload.err);
  }
  EXPECT_EQ(run_tool({"list", (dir / "App.exe").string()}).out,
            "        2024  app.dll\n"  // the library is 1024 bytes
            "           5  data\\t\xC3\xA9xt.txt\n"
            "mode: library (app.dll is loaded and its run_code called)\n");

  // The 3 bytes taken off are the magic; what remains is the zstd frame. The same number is
  // expected as the declared length and as the bytes read, which means the frame is read to its
  // end with nothing left over.
  const std::string frame_bytes = std::to_string(fs::file_size(payload) - 3);
  const std::string payload_figures =
      "  declared length:     " + frame_bytes + " bytes after the magic\n"
      // zstd writes a small input as one segment, whose window is the whole content.
      "  frame window:        " + std::to_string(container_of(records).size()) + " bytes\n"
      "  entries:             2\n"
      "  content bytes:       2029\n"
      "  compressed bytes:    " + frame_bytes + " read\n";
  // The build was given a company and a version only. The version fills both the file and the
  // product version, OriginalFilename and InternalName follow the output's name App.exe, and the
  // other strings are the ones build supplies by itself.
  const RunResult info = run_tool({"info", (dir / "App.exe").string()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  // The checksum depends on the whole image, so it is read from the built file instead of being
  // fixed here. The text takes 10 characters and a terminating zero, which fits in 16.
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "0x%08X",
                static_cast<unsigned>(resources::read_pe_image(read_file(dir / "App.exe")).checksum));
  // Each fragment is searched for separately: the lines inside one must follow each other exactly,
  // while lines between two fragments are not checked.
  for (const std::string& expected : {
           std::string("header settings\n"
                       "  machine:             x86-64 (0x8664)\n"
                       "  subsystem:           Windows GUI (2), version 6.0\n"
                       "  DllCharacteristics:  0x8160 (high-entropy ASLR, relocatable (ASLR), DEP-compatible, "
                       "terminal-server aware)\n"
                       "  stack reserve:       0x968000 (9863168 bytes)\n"
                       "  stack commit:        0x1000 (4096 bytes)\n"
                       "  time stamp:          0 (none)\n"
                       "  checksum:            " + std::string(checksum) + " (correct)\n"
                       "version block\n"
                       "  file version:        2.0.0.7\n"
                       "  product version:     2.0.0.7\n"
                       "  string table 000004b0\n"
                       "    CompanyName:       Info Co\n"
                       "    ProductName:       Vornix Onefile Application\n"
                       "    FileDescription:   Vornix Onefile Application\n"
                       "    ProductVersion:    2.0.0.7\n"
                       "    FileVersion:       2.0.0.7\n"
                       "    OriginalFilename:  App.exe\n"
                       "    InternalName:      App\n"
                       "  translation:         language 0x0000, code page 0x04B0\n"
                       "resources\n"),
           std::string("  icon group:          7 images of 16, 24, 32, 48, 64, 128, 256 pixels, all PNG\n"
                       "signature\n"
                       "  certificate table:   none (not signed)\n"
                       "run location\n"
                       "  extraction folder:   {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (per run, removed at its end)\n"
                       "failures\n"
                       "  error dialog:        no: without a standard stream for its message, the launcher shows "
                       "nothing\n"
                       "formats\n"
                       "  container:           1\n"
                       "  payload locator:     1\n"
                       "  kit:                 1\n"
                       "payload\n"),
           payload_figures}) {
    EXPECT_NE(info.out.find(expected), std::string::npos) << "missing:\n" << expected << "in:\n" << info.out;
  }
  const RunResult payload_info = run_tool({"info", payload.string()});
  ASSERT_EQ(payload_info.exit_code, 0) << payload_info.err;
  // rfind with start position 0 can match only at the beginning, so this tests that the output
  // starts with the file line.
  EXPECT_EQ(payload_info.out.rfind("file: " + payload.string() + " (payload file, ", 0), 0u) << payload_info.out;
  EXPECT_NE(payload_info.out.find("formats\n  container:           1\npayload\n" + payload_figures), std::string::npos)
      << payload_info.out;
  // A payload file has no PE headers, so info leaves that section out, and its formats section
  // names the container alone.
  EXPECT_EQ(payload_info.out.find("header settings"), std::string::npos);
}

// The first entry's name decides the mode, as the launcher decides it: a name that ends in
// .exe, in any case, is a program that the launcher starts; any other, a library.
TEST(Inspect, ListVerifyAndInfoSayWhichModeAPayloadHas) {
  TempDir dir;
  const struct {
    std::u16string name;
    const char* kind;
    const char* mode;
  } kCases[] = {
      {u"app.dll", "library", "library (app.dll is loaded and its run_code called)"},
      {u"Tool.EXE", "program", "program (Tool.EXE is started as the launcher's child process)"},
      {u"sub\\tool.exe", "program", "program (sub\\tool.exe is started as the launcher's child process)"},
      {u"tool.exe.dll", "library", "library (tool.exe.dll is loaded and its run_code called)"},
  };
  // The kind picks the test image that goes with the name. In tool.exe.dll the .exe is not at the
  // end, so the payload is a library, and sub\tool.exe shows that a folder in front does not
  // matter.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    const fs::path payload = payload_file(dir / "p.wuz", {{c.name, test_library(c.kind)}, {u"data.txt", "data"}});
    ASSERT_EQ(run_tool({"build", "--payload", payload.string(), "-o", (dir / "App.exe").string(), "--kit",
                        VORNIX_TEST_KIT_DIR}).exit_code, 0);
    for (const fs::path& file : {payload, dir / "App.exe"}) {
      const RunResult listed = run_tool({"list", file.string()});
      const std::string mode_line = std::string("mode: ") + c.mode + "\n";
      // The mode must be the last line of list. The size test comes first because the subtraction
      // would wrap for a shorter output. For verify, which prints its formats line after the mode,
      // the check below looks for a whole line anywhere after the first.
      EXPECT_TRUE(listed.out.size() > mode_line.size() &&
                  listed.out.compare(listed.out.size() - mode_line.size(), mode_line.size(), mode_line) == 0)
          << listed.out;
      const RunResult verified = run_tool({"verify", file.string()});
      EXPECT_EQ(verified.exit_code, 0) << verified.out;
      EXPECT_NE(verified.out.find("\n" + mode_line), std::string::npos) << verified.out;
      const RunResult described = run_tool({"info", file.string()});
      EXPECT_NE(described.out.find(std::string("  mode:                ") + c.mode + "\n"), std::string::npos)
          << described.out;
    }
  }
}

// An image locator of a later version is a defect that the launcher meets before it reads
// anything: verify reports it with the launcher's line, info names the version it read.
// Both placements: the payload in the image, and after it, where the locator gives its place.
TEST(Inspect, ALocatorOfALaterVersionIsReportedAsTheLauncherReportsIt) {
  TempDir dir;
  const fs::path payload = payload_file(dir / "p.wuz", {{u"app.dll", test_library()}});
  // The payload is larger than 0 bytes and far smaller than 1073741824 (1 GiB), so the two
  // thresholds lie on either side of it and give the two placements.
  for (const char* threshold : {"1073741824", "0"}) {
    SCOPED_TRACE(threshold);
    ASSERT_EQ(run_tool({"build", "--payload", payload.string(), "-o", (dir / "App.exe").string(), "--kit",
                        VORNIX_TEST_KIT_DIR, "--payload-placement-threshold", threshold}).exit_code, 0);
    std::string bytes = read_file(dir / "App.exe");
    // The version field starts 20 bytes after the start of the marker and is set to 2 as a
    // little-endian 32-bit number. The explicit length of 4 is needed because the literal contains
    // zero bytes, and a string built without it would stop after the first byte. Replacing 4 bytes
    // by 4 leaves all offsets in the file unchanged.
    bytes.replace(bytes.find("VornixOnefileLoc") + 20, 4, std::string("\x02\0\0\0", 4));
    write_file(dir / "Later.exe", bytes);
    const RunResult verified = run_tool({"verify", (dir / "Later.exe").string()});
    EXPECT_EQ(verified.exit_code, 2);
    // The whole output is compared, so verify must stop at the version: no entries, mode or
    // formats may follow. The launcher's line comes first, then the packer's explanation.
    EXPECT_EQ(verified.out, "Error, attached data has a format version this launcher does not read.\n"
                            "the image locator has version 2; the launcher of this packer reads versions up to 1\n");
    const RunResult described = run_tool({"info", (dir / "Later.exe").string()});
    EXPECT_EQ(described.exit_code, 2);
    // info fails as well but still prints what it learned before the payload. No container version
    // stands between the headings, since the payload was not read that far.
    EXPECT_NE(described.out.find("formats\n  payload locator:     2\n  kit:                 1\npayload\n"),
              std::string::npos)
        << described.out;
  }
}

TEST(Inspect, AnExecutableWithoutAPayloadIsRefused) {
  TempDir dir;
  const fs::path payload = payload_file(dir / "p.wuz", {{u"app.dll", "MZ"}});
  ASSERT_EQ(run_tool({"build", "--payload", payload.string(), "-o", (dir / "App.exe").string(), "--kit",
                      VORNIX_TEST_KIT_DIR}).exit_code, 0);
  // The same image with its locator marker overwritten.
  std::string bytes = read_file(dir / "App.exe");
  // The replacement has the marker's length, so headers, sections and file size stay as they were.
  // The file still reads as an executable, and only the search for the payload fails.
  bytes.replace(bytes.find(PAYLOAD_LOCATOR_MARKER), PAYLOAD_LOCATOR_MARKER_LENGTH,
                std::string(PAYLOAD_LOCATOR_MARKER_LENGTH, 'x'));
  write_file(dir / "Plain.exe", bytes);
  for (const char* command : {"list", "verify", "info", "extract"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, (dir / "Plain.exe").string()};
    // Only extract takes a second argument, the target folder; the other commands get the file
    // alone.
    if (std::string(command) == "extract") args.push_back((dir / "out").string());
    const RunResult result = run_tool(args);
    EXPECT_EQ(result.exit_code, 2);
    // All four commands must give the same message, which tells an executable without a payload
    // apart from a file that is no executable.
    EXPECT_NE(result.err.find((dir / "Plain.exe").string() + ": an executable, but not a launcher that can be "
                                                               "read: no embedded payload"),
              std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace vornix::test
