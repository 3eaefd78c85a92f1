// `pack` as a real process on real folders: entry order, reproducible bytes, a frame that an
// independent decoder reads back, and refusals that leave nothing behind.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to read the frame header
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <map>
#include <random>

#include "packer/text.h"
#include "format/container.h"
#include "support.h"

namespace vornix::test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // relative path, content

void make_tree(const fs::path& root, const Files& files) {
  for (const auto& [relative, content] : files) write_file(root / relative, content);
}

// Keeps the order of the records, which is what the order test compares.
std::vector<std::string> names_of(const std::vector<Record>& records) {
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(packer::utf16_to_display(record.first));
  return names;
}

// The standard fixes the output of mt19937 for a given seed, so each run of the tests gets the
// same bytes, and different seeds keep two files from being copies of each other.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // Seven byte values: compressible, but not trivially.
  for (char& byte : bytes) byte = static_cast<char>(generator() % 7);
  return bytes;
}

TEST(Pack, OrderIsFixedAndBytesAreReproducible) {
  // Listed in creation order; the second tree is made in reverse.
  const Files tree = {
      {"zz.txt", "top-level file, named last"},
      {"Alpha/B/c.txt", "c"},
      {"Alpha/b2.txt", "b2"},
      {"Alpha/a.txt", "a"},
      {"_first.txt", "underscore"},
      {"app.dll", test_library()},
      {"beta/x.bin", "x"},
      {"A.txt", "A"},
      {"b.txt", "b"},
  };
  TempDir dir;
  make_tree(dir / "one", tree);
  // A file system may list a folder in an order that depends on how it was filled, so the reversed
  // list gives pack a chance to meet the same files in another order.
  make_tree(dir / "two", Files(tree.rbegin(), tree.rend()));

  // The application is passed by itself and is also inside the folder, yet the expected list has
  // it once.
  const RunResult one = run_tool({"pack", (dir / "one/app.dll").string(), (dir / "one").string(),
                                  "-o", (dir / "one.wuz").string(), "--threads", "1"});
  // Differs from the first run in thread count as well as in folder, so neither the way work is
  // split nor the input path may show in the payload.
  const RunResult two = run_tool({"pack", (dir / "two/app.dll").string(), (dir / "two").string(),
                                  "-o", (dir / "two.wuz").string(), "--threads", "3"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(read_file(dir / "one.wuz"), read_file(dir / "two.wuz"));

  // The application library once and first; top-level files before folders; case ignored,
  // component by component (so "B\c.txt" comes before "b2.txt").
  const std::vector<std::string> expected = {
      "app.dll",      "_first.txt",      "A.txt",         "b.txt",       "zz.txt",
      "Alpha\\a.txt", "Alpha\\B\\c.txt", "Alpha\\b2.txt", "beta\\x.bin",
  };
  // "_first.txt" before "A.txt" fits a comparison in lower case, where '_' (0x5F) is below 'a'
  // (0x61); in upper case 'A' (0x41) would come first. Comparing whole paths as plain strings
  // would put "b2.txt" ahead of "B\c.txt", since '2' (0x32) is below the backslash (0x5C). Files
  // precede folders at the top level only: inside Alpha, folder B sits between two files.
  EXPECT_EQ(names_of(parse_container(zstd_decompress_payload(dir / "one.wuz"))), expected);
}

TEST(Pack, OutputInsideTheInputFolderIsNotPacked) {
  TempDir dir;
  make_tree(dir / "in", {{"app.dll", test_library()}, {"data.txt", "data"}});
  const std::vector<std::string> args = {"pack", (dir / "in/app.dll").string(),
                                         (dir / "in").string(), "-o",
                                         (dir / "in/payload.wuz").string()};
  ASSERT_EQ(run_tool(args).exit_code, 0);
  const std::string first = read_file(dir / "in/payload.wuz");
  // By now the folder holds the payload of the first run. If pack took it in as an input, this
  // second payload would have an extra record and the bytes would differ.
  ASSERT_EQ(run_tool(args).exit_code, 0);
  EXPECT_EQ(read_file(dir / "in/payload.wuz"), first);
}

TEST(Pack, ZstdProgramRestoresEveryFileByteForByte) {
  TempDir dir;
  // The two large files exceed the 128 KiB limit of a zstd block, so the frame needs several
  // blocks; the others cover an empty record, names outside ASCII and deep nesting.
  const Files tree = {
      {"app.dll", test_library() + random_bytes(300000, 1)},
      {"data/blob.bin", random_bytes(200000, 2)},
      {"data/empty.txt", ""},
      {"donn\u00E9es/\u00E9t\u00E9.txt", "caf\u00E9"},
      {"deep/a/b/c/d.txt", "deep"},
  };
  make_tree(dir / "in", tree);
  // Passed to pack as a single file, so its record is named "readme.md", without the "extra"
  // folder.
  write_file(dir / "extra/readme.md", "added at the top level");
  fs::create_directories(dir / "in/links");
  // The target is resolved from the folder that holds the link, so it leads to in/data/blob.bin.
  // The payload stores the content a second time under the link's own name.
  fs::create_symlink("../data/blob.bin", dir / "in/links/alias.bin");  // followed: inside

  // A map, because this test is about content; of the order, only the application's first place is
  // checked.
  std::map<std::string, std::string> expected = {
      {"app.dll", tree[0].second},
      {"data\\blob.bin", tree[1].second},
      {"data\\empty.txt", ""},
      {"donn\u00E9es\\\u00E9t\u00E9.txt", "caf\u00E9"},
      {"deep\\a\\b\\c\\d.txt", "deep"},
      {"links\\alias.bin", tree[1].second},
      {"readme.md", "added at the top level"},
  };

  const struct {
    std::vector<std::string> options;
    // The second run passes window log 10, and 2^10 is the 1024 expected here.
    unsigned long long window;  // expected frame window, 0: at most 2^27
  } runs[] = {{{}, 0}, {{"--window-log", "10", "--level", "3"}, 1024}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.window);
    std::vector<std::string> args = {"pack",
                                     (dir / "in/app.dll").string(),
                                     (dir / "in").string(),
                                     (dir / "extra/readme.md").string(),
                                     "-o",
                                     (dir / "out.wuz").string()};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const RunResult result = run_tool(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");  // no progress line when standard error is no terminal

    const std::string payload = read_file(dir / "out.wuz");
    ASSERT_EQ(payload.substr(0, 3), "WUZ");
    const std::string container = zstd_decompress_payload(dir / "out.wuz");
    const std::vector<Record> records = parse_container(container);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().first, u"app.dll");
    std::map<std::string, std::string> restored;
    for (const auto& [name, data] : records) restored[packer::utf16_to_display(name)] = data;
    EXPECT_EQ(restored, expected);

    ZSTD_frameHeader header;
    // Skips the 3 bytes of "WUZ", after which the zstd frame starts. The call returns 0 only when
    // the header was read in full; a positive result would be the number of bytes it needs.
    ASSERT_EQ(ZSTD_getFrameHeader(&header, payload.data() + 3, payload.size() - 3), 0u);
    EXPECT_EQ(header.frameType, ZSTD_frame);
    EXPECT_EQ(header.checksumFlag, 1u);
    // The frame must state its exact unpacked size, so a reader knows it before decompressing.
    EXPECT_EQ(header.frameContentSize, container.size());
    EXPECT_EQ(header.dictID, 0u);
    // The container holds about 700000 bytes, far more than 1024, so this value comes from the
    // option and not from the size of the content.
    if (r.window != 0) EXPECT_EQ(header.windowSize, r.window);
    EXPECT_LE(header.windowSize, 1ull << PAYLOAD_MAX_WINDOW_LOG);
  }
}

TEST(Pack, ShowsProgressOnATerminalAndWipesIt) {
  TempDir dir;
  make_tree(dir / "in", {{"app.dll", test_library()}, {"data.txt", "data"}});
  // All strings are built before the fork, which leaves the child nothing to do but exec.
  const std::string tool = VORNIX_ONEFILE_TOOL, app = (dir / "in/app.dll").string(),
                    in = (dir / "in").string(), out = (dir / "out.wuz").string();
  int terminal = -1;
  // Gives the child a pseudo-terminal as its standard input, output and error, so progress and
  // summary arrive in one stream, in the order they were written.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(tool.c_str(), tool.c_str(), "pack", app.c_str(), in.c_str(), "-o", out.c_str(), nullptr);
    // Reached only if execl failed. _exit ends the child at once, so it does not go on running
    // tests as a second copy of the test program; the parent then sees 127 instead of 0.
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  // On Linux this read fails with EIO once the child's side is closed, so an error ends the loop
  // just as 0 does. Reading comes before waitpid because a child that fills the terminal's buffer
  // would block and never exit.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) screen.append(buffer, n);
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Drawn at the start, then wiped with blanks before the summary line.
  const std::size_t first = screen.find("\rpacking: 0 of 2 files");
  const std::size_t summary = screen.find("packed 2 files");
  ASSERT_NE(first, std::string::npos) << screen;
  ASSERT_NE(summary, std::string::npos) << screen;
  // The screen ends in a carriage return, blanks, another carriage return and the summary. The
  // inner search finds the return just before the summary, the outer one the return that starts
  // the blanks.
  const std::size_t wipe = screen.rfind('\r', screen.rfind('\r', summary) - 1);
  EXPECT_LT(first, wipe);
  // Both searches start after the first return and must stop at the same place, which holds only
  // if nothing but blanks lies between the two.
  EXPECT_EQ(screen.find_first_not_of(' ', wipe + 1), screen.find('\r', wipe + 1)) << screen;
}

TEST(Pack, RefusesBadInputsAndWritesNothing) {
  const struct {
    const char* label;
    // A plain function pointer is enough, since the lambdas capture nothing; each gets the input
    // folder and adds its one fault there.
    void (*setup)(const fs::path& in);
    std::vector<std::string> expected;  // fragments of standard error
  } cases[] = {
      {"device name",
       [](const fs::path& in) { write_file(in / "lib/CON.txt", ""); },
       {"in/lib/CON.txt: name", "device name"}},
      {"case collision",
       [](const fs::path& in) { write_file(in / "a.txt", "1"), write_file(in / "A.TXT", "2"); },
       {"in/a.txt: name 'a.txt' is the same name as 'A.TXT', case ignored"}},
      {"file where a folder is needed",
       [](const fs::path& in) { write_file(in / "data", "1"), write_file(in / "Data/x", "2"); },
       {"in/Data/x: name 'Data\\x' needs a folder where 'data' is a file"}},
      {"invalid UTF-8",
       [](const fs::path& in) { write_file(in / "\xFF.txt", ""); },
       {"in/\\xFF.txt: name is not valid"}},
      {"trailing dot",
       [](const fs::path& in) { write_file(in / "notes.", ""); },
       {"in/notes.: name", "ending in a dot"}},
      {"alternate stream",
       [](const fs::path& in) { write_file(in / "a:b", ""); },
       {"in/a:b: name", "alternate data stream"}},
      {"link outside",
       [](const fs::path& in) {
         // Lands beside the input folder but still inside the temporary one, so it is removed with
         // the rest.
         write_file(in / "../outside.txt", "secret");
         fs::create_symlink("../outside.txt", in / "evil");
       },
       {"in/evil: is a symbolic link to", "outside the folder"}},
      {"dangling link",
       [](const fs::path& in) { fs::create_symlink("nowhere", in / "gone"); },
       {"in/gone: is a symbolic link that leads nowhere"}},
      {"link loop",
       [](const fs::path& in) {
         fs::create_directories(in / "sub");
         // The link leads from in/sub back to in, so a walk that followed it would never end.
         fs::create_symlink("..", in / "sub/up");
       },
       {"in/sub/up: is a symbolic link back to a folder that contains it"}},
      {"named pipe",
       [](const fs::path& in) { mkfifo((in / "pipe").c_str(), 0600); },
       {"in/pipe: is neither a regular file nor a folder"}},
      {"missing application",
       [](const fs::path& in) { fs::remove(in / "app.dll"); },
       {"in/app.dll: does not exist"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each case, so the fault of one cannot cause the refusal of the next.
    TempDir dir;
    write_file(dir / "in/app.dll", test_library());
    write_file(dir / "in/fine.txt", "fine");
    // Runs after the sound files are written, because the missing-application case deletes one of
    // them.
    c.setup(dir / "in");
    // The output goes to a folder of its own that starts empty, so a leftover temporary file would
    // show up as well as a payload.
    fs::create_directories(dir / "out");
    const RunResult result = run_tool({"pack", (dir / "in/app.dll").string(), (dir / "in").string(),
                                       "-o", (dir / "out/payload.wuz").string()});
    EXPECT_EQ(result.exit_code, 2);
    for (const std::string& fragment : c.expected) {
      EXPECT_NE(result.err.find(fragment), std::string::npos) << result.err;
    }
    EXPECT_NE(result.err.find("nothing written"), std::string::npos) << result.err;
    EXPECT_TRUE(files_in(dir / "out").empty());
  }
}

// The refusals above come from the names and kinds of the inputs; here the mismatch shows only
// when the file's content is read.
TEST(Pack, FailureWhileCompressingKeepsTheOldOutputAndNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "in/app.dll", test_library());
  write_file(dir / "out/payload.wuz", "previous payload");
  // A /proc file tells its size as 0 but reads as text: it "changes size" during the run.
  const RunResult result = run_tool({"pack", (dir / "in/app.dll").string(), "/proc/self/status",
                                     "-o", (dir / "out/payload.wuz").string()});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("changed size while being packed"), std::string::npos) << result.err;
  // Lists the whole folder, so a temporary file left next to the old payload would fail the
  // comparison.
  EXPECT_EQ(files_in(dir / "out"), std::vector<fs::path>{"payload.wuz"});
  EXPECT_EQ(read_file(dir / "out/payload.wuz"), "previous payload");
}

// Pack refuses a pair of names exactly when Windows takes them as one (the shared table of
// pairs), and packs the other pairs as two records, each under the name it was given.
TEST(Pack, RefusesExactlyTheNamesThatWindowsTakesAsOne) {
  const std::vector<vornix_test::NamePairCase> cases = name_pair_cases();
  // With an empty table the loop would check nothing and the test would still pass.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " and " + c.second + ": " + c.note);
    TempDir dir;
    write_file(dir / "in/app.dll", test_library());
    write_file(dir / "in/pair" / c.first, "first");
    // Needs a file system that tells case apart; otherwise this would overwrite the first file and
    // no pair would be left to judge.
    write_file(dir / "in/pair" / c.second, "second");
    const fs::path out = dir / "out.wuz";
    const RunResult result = run_tool({"pack", (dir / "in/app.dll").string(), (dir / "in").string(), "-o", out.string()});
    if (c.same_on_windows) {
      EXPECT_EQ(result.exit_code, 2);
      // The message blames the second name and cites the first, so a pair that Windows takes as
      // one must stand in the table in the order in which pack meets the two names.
      EXPECT_NE(result.err.find("in/pair/" + c.second + ": name 'pair\\" + c.second + "' is the same name as 'pair\\" +
                                c.first + "', case ignored\n"),
                std::string::npos)
          << result.err;
      EXPECT_FALSE(fs::exists(out));
    } else {
      ASSERT_EQ(result.exit_code, 0) << result.err;
      const std::vector<Record> records = parse_container(zstd_decompress_payload(out));
      // Drops the leading app.dll record. Comparing all that remains also catches an extra or a
      // lost record.
      const std::vector<Record> pair(records.begin() + 1, records.end());
      const std::vector<Record> first_then_second = {{utf16_of("pair\\" + c.first), "first"},
                                                     {utf16_of("pair\\" + c.second), "second"}};
      const std::vector<Record> second_then_first = {first_then_second[1], first_then_second[0]};
      // Either order is accepted, as the table does not promise to list distinct names in pack's
      // sorting order.
      EXPECT_TRUE(pair == first_then_second || pair == second_then_first);
    }
  }
}

}  // namespace
}  // namespace vornix::test
