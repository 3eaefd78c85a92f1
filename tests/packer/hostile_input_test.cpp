// The packer on inputs that a careless or hostile user gives it: outputs that are inputs,
// files far larger than memory, payloads of deeply nested names, runs that are interrupted,
// a disk that fills up, inputs swapped under its feet. Real processes on real files; memory
// is bounded with the process's own limits, never measured in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "packer/inputs.h"
#include "packer/payload_writer.h"
#include "packer/progress.h"
#include "support.h"

namespace vornix::test {
namespace {

// The tool under `ulimit LIMIT` (such as "-v 1048576", in KiB), with SIGXFSZ ignored so that
// a file size limit shows as a failed write.
RunResult run_tool_limited(const std::string& limit, std::vector<std::string> args,
                           const RunOptions& options = {}) {
  args.insert(args.begin(), {"/bin/sh", "-c", "trap '' XFSZ; ulimit " + limit + " && exec \"$@\"",
                             "sh", VORNIX_ONEFILE_TOOL});
  return run(args, "/dev/null", options);
}

// AddressSanitizer reserves terabytes of address space for its shadow memory, so no
// address-space limit (ulimit -v) can hold under it: the sanitized build skips the cases
// that bound memory that way, saying so; the plain build runs them.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED() \
  GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer; the plain build runs this case"
#else
#define SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED() static_cast<void>(0)
#endif

void make_sparse_file(const fs::path& path, std::uintmax_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

// A payload whose `records` names each run `depth` folders deep, every record through folders
// of its own: depth x records distinct folders, in a few kilobytes of compressed stream,
// after an application library.
fs::path deep_names_payload(const fs::path& folder, int records, int depth) {
  std::vector<Record> container = {{u"app.dll", test_library()}};
  for (int i = 0; i < records; ++i) {
    std::u16string name;
    for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
    for (int level = 1; level < depth; ++level) name += u"\\a";
    container.push_back({name + u"\\f", "x"});
  }
  const fs::path payload = folder / "deep.wuz";
  write_file(payload, "WUZ" + zstd_compress(container_of(container), {"-19"}));
  return payload;
}

TEST(HostileInput, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  const struct {
    const char* label;
    std::vector<std::string> args;  // relative to the test's folder
    const char* message;
  } cases[] = {
      {"pack onto the application", {"pack", "app.dll", "-o", "app.dll"},
       "app.dll: the output is the application library app.dll"},
      {"pack onto an input file", {"pack", "app.dll", "in", "solo.txt", "-o", "solo.txt"},
       "solo.txt: the output is the input file solo.txt"},
      {"pack through a link to the application", {"pack", "app.dll", "in", "-o", "link.wuz"},
       "link.wuz: the output is the application library app.dll (links followed)"},
      {"pack through a link to a file of an input folder", {"pack", "app.dll", "in", "-o", "in/alias.wuz"},
       "in/alias.wuz: the output is the file in/data.txt of an input folder"},
      {"build onto the application", {"build", "app.dll", "in", "-o", "app.dll", "--kit", VORNIX_TEST_KIT_DIR},
       "app.dll: the output is the application library app.dll"},
      // Somebody's file in an input folder, reached directly, through "..", and through a link
      // in the folder that leads out of it.
      {"pack onto a file of an input folder", {"pack", "app.dll", "in", "-o", "in/data.txt"},
       "in/data.txt: the output is the file in/data.txt of an input folder"},
      {"pack onto it through ..", {"pack", "app.dll", "in", "-o", "in/sub/../data.txt"},
       "in/sub/../data.txt: the output is the file in/data.txt of an input folder"},
      {"pack through a link out of an input folder", {"pack", "app.dll", "in", "-o", "in/out.lnk"},
       "in/out.lnk: the output lies in the input folder"},
      {"build onto a file of an input folder", {"build", "app.dll", "in", "-o", "in/sub/notes.txt", "--kit", VORNIX_TEST_KIT_DIR},
       "in/sub/notes.txt: the output is the file in/sub/notes.txt of an input folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir / "app.dll", test_library());
    write_file(dir / "solo.txt", "solo");
    write_file(dir / "in/data.txt", "data");
    fs::create_symlink("app.dll", dir / "link.wuz");
    fs::create_symlink("data.txt", dir / "in/alias.wuz");
    write_file(dir / "in/sub/notes.txt", "notes");
    fs::create_symlink("../solo.txt", dir / "in/out.lnk");
    RunOptions options;
    options.working_folder = dir.path();
    const RunResult result = run_tool(c.args, options);
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(read_file(dir / "app.dll"), test_library());
    EXPECT_EQ(read_file(dir / "solo.txt"), "solo");
    EXPECT_EQ(read_file(dir / "in/data.txt"), "data");
    EXPECT_EQ(read_file(dir / "in/sub/notes.txt"), "notes");
    EXPECT_TRUE(fs::is_symlink(dir / "link.wuz"));
    EXPECT_TRUE(fs::is_symlink(dir / "in/alias.wuz"));
    EXPECT_TRUE(fs::is_symlink(dir / "in/out.lnk"));
  }
}

TEST(HostileInput, AnEarlierOutputInAnInputFolderIsReplacedAndNotPacked) {
  for (const char* output : {"in/app.wuz", "in/App.exe"}) {
    SCOPED_TRACE(output);
    TempDir dir;
    write_file(dir / "app.dll", test_library());
    write_file(dir / "in/data.txt", "data");
    const std::string command = fs::path(output).extension() == ".exe" ? "build" : "pack";
    std::vector<std::string> args = {command, (dir / "app.dll").string(), (dir / "in").string(), "-o",
                                     (dir / output).string()};
    if (command == "build") args.insert(args.end(), {"--kit", VORNIX_TEST_KIT_DIR});
    ASSERT_EQ(run_tool(args).exit_code, 0);
    const RunResult again = run_tool(args);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(run_tool({"list", (dir / output).string()}).out, "        1024  app.dll\n           4  data.txt\n"
              "mode: library (app.dll is loaded and its run_code called)\n");
  }
}

// The tool under `timeout`, so that a run that waits on a named pipe ends the test, failed.
RunResult run_tool_bounded(std::vector<std::string> args, const RunOptions& options = {}) {
  args.insert(args.begin(), {"/usr/bin/timeout", "60", VORNIX_ONEFILE_TOOL});
  return run(args, "/dev/null", options);
}

TEST(HostileInput, AnOutputThatIsNoRegularFileIsRefusedAndLeftAsItIs) {
  TempDir dir;
  write_file(dir / "app.dll", test_library());
  write_file(dir / "app.wuz", "WUZ");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  // A device node of the test's own (the null device's numbers), never one under /dev.
  const bool device = mknod((dir / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const struct {
    const char* output;
    const char* kind;
  } outputs[] = {{"fifo", "a named pipe"}, {"folder", "a folder"}, {"device", "a device or other special file"}};
  for (const auto& output : outputs) {
    if (std::string(output.output) == "device" && !device) continue;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"pack", "app.dll"},
          std::vector<std::string>{"build", "app.dll", "--kit", VORNIX_TEST_KIT_DIR},
          std::vector<std::string>{"build", "--payload", "app.wuz", "--kit", VORNIX_TEST_KIT_DIR}}) {
      SCOPED_TRACE(std::string(output.output) + ", " + command[0] + " " + command[1]);
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-o", output.output});
      RunOptions options;
      options.working_folder = dir.path();
      const RunResult result = run_tool_bounded(args, options);
      EXPECT_EQ(result.exit_code, 1) << result.err;
      EXPECT_NE(result.err.find(std::string(output.output) + ": is " + output.kind +
                                ", not a regular file; it is left as it is"),
                std::string::npos)
          << result.err;
    }
  }
  struct stat info;
  ASSERT_EQ(lstat((dir / "fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  if (device) {
    ASSERT_EQ(lstat((dir / "device").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_rdev, makedev(1, 3));
  }
  EXPECT_EQ(files_in(dir.path()).size(), 4u + (device ? 1 : 0)) << "no partial file";
  if (!device) GTEST_SKIP() << "making a device node needs root: the device cases were not run";
}

TEST(HostileInput, AFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  // Every file the packer reads is opened without blocking: a named pipe that nobody writes
  // to, named as any of them, is refused at once (`timeout` bounds a run that would wait).
  TempDir dir;
  write_file(dir / "app.dll", test_library());
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::copy(VORNIX_TEST_KIT_DIR, dir / "fifo-kit", fs::copy_options::recursive);
  fs::remove(dir / "fifo-kit/kit.txt");
  ASSERT_EQ(mkfifo((dir / "fifo-kit/kit.txt").c_str(), 0600), 0);
  fs::copy(VORNIX_TEST_KIT_DIR, dir / "fifo-image-kit", fs::copy_options::recursive);
  fs::remove(dir / "fifo-image-kit/launcher.exe");
  ASSERT_EQ(mkfifo((dir / "fifo-image-kit/launcher.exe").c_str(), 0600), 0);
  const std::string kit = VORNIX_TEST_KIT_DIR;
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"build", "app.dll", "-o", "a.exe", "--kit", kit, "--icon", "fifo"}, "fifo: is not a regular file"},
      {{"build", "app.dll", "-o", "a.exe", "--kit", "fifo-kit"}, "fifo-kit/kit.txt: is not a regular file"},
      {{"build", "app.dll", "-o", "a.exe", "--kit", "fifo-image-kit"}, "fifo-image-kit/launcher.exe"},
      {{"build", "--payload", "fifo", "-o", "a.exe", "--kit", kit}, "fifo: is not a regular file"},
      {{"verify", "fifo"}, "fifo: is not a regular file"},
      {{"info", "fifo"}, "fifo: is not a regular file"},
      {{"pack", "fifo", "-o", "a.wuz"}, "fifo: is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunOptions options;
    options.working_folder = dir.path();
    const RunResult result = run_tool_bounded(c.args, options);
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "a.exe"));
  }
}

TEST(HostileInput, PackingMemoryDoesNotGrowWithTheInput) {
  SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED();
  // 1.25 GiB of holes in a 1 GiB address space, the smallest input that a run holding it, or
  // a job of it, in memory could not allocate.
  TempDir dir;
  write_file(dir / "app.dll", test_library());
  make_sparse_file(dir / "huge.bin", std::uintmax_t{5} << 28);
  const RunResult result =
      run_tool_limited("-v 1048576", {"pack", (dir / "app.dll").string(), (dir / "huge.bin").string(),
                                      "-o", (dir / "huge.wuz").string(), "--level", "1", "--threads", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const RunResult listed = run_tool({"list", (dir / "huge.wuz").string()});
  EXPECT_NE(listed.out.find("1342177280  huge.bin"), std::string::npos) << listed.out;
}

TEST(HostileInput, AnExecutableIsBuiltAndReadInMemoryThatDoesNotGrowWithItsPayload) {
  SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED();
  // A 512 MiB payload, nearly all of it one skippable frame (holes on disk) before the frame
  // of records, built into an executable and looked into within a 96 MiB address space: a
  // run that held the payload, the image or the executable whole could not allocate.
  constexpr std::uint32_t kSkipped = 512u << 20;
  TempDir dir;
  const fs::path payload = dir / "big.wuz";
  std::string head = "WUZ\x50\x2A\x4D\x18";  // the magic, then a skippable frame's magic and size
  for (int i = 0; i < 4; ++i) head += static_cast<char>(kSkipped >> (8 * i));
  write_file(payload, head);
  fs::resize_file(payload, head.size() + kSkipped);
  {
    std::ofstream out(payload, std::ios::binary | std::ios::app);
    out << zstd_compress(container_of({{u"app.dll", test_library()}, {u"docs\\notes.txt", "notes"}}), {"-19"});
  }
  const fs::path exe = dir / "big.exe";
  const std::string limit = "-v 98304";
  const RunResult built =
      run_tool_limited(limit, {"build", "--payload", payload.string(), "-o", exe.string(), "--kit", VORNIX_TEST_KIT_DIR});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  ASSERT_GT(fs::file_size(exe), std::uintmax_t{kSkipped});

  const struct {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{"verify", exe.string()}, "ok: 2 entries, 1029 content bytes"},
      {{"list", exe.string()}, "5  docs\\notes.txt\n"},
      {{"info", exe.string()}, "(correct)"},
      {{"extract", exe.string(), (dir / "out").string()}, "extracted 2 files (1029 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult result = run_tool_limited(limit, c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out;
  }
  EXPECT_EQ(read_file(dir / "out/docs/notes.txt"), "notes");
}

TEST(HostileInput, DeepNamesCostMemoryByFolderNotByDepthTimesNames) {
  SKIP_IF_ADDRESS_SPACE_CANNOT_BE_LIMITED();
  // 60 names 505 folders deep, each through folders of its own: 60 KB of names and 30,000
  // folders, but bookkeeping by whole paths would copy each path once per folder (100 MB),
  // over the 96 MiB address space these runs get.
  TempDir dir;
  const fs::path payload = deep_names_payload(dir.path(), 60, 505);
  const RunResult verified = run_tool_limited("-v 98304", {"verify", payload.string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find("ok: 61 entries"), std::string::npos) << verified.out;

  const RunResult extracted = run_tool_limited("-v 98304", {"extract", payload.string(), (dir / "out").string()});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  fs::path deepest = dir / "out" / "59";
  for (int level = 1; level < 505; ++level) deepest /= "a";
  EXPECT_EQ(read_file(deepest / "f"), "x");
}

TEST(HostileInput, ExtractListsTheFirstHundredRefusalsAndCountsTheRest) {
  // Each kept line costs memory; a payload can hold millions of refused records.
  TempDir dir;
  std::vector<Record> records(150, Record{u"NUL", "x"});
  write_file(dir / "refused.wuz", "WUZ" + zstd_compress(container_of(records), {"-19"}));
  const RunResult result = run_tool({"extract", (dir / "refused.wuz").string(), (dir / "out").string()});
  EXPECT_EQ(result.exit_code, 2);
  std::size_t lines = 0;
  for (std::size_t at = result.err.find(": name "); at != std::string::npos; at = result.err.find(": name ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 100u) << result.err;
  EXPECT_NE(result.err.find("... and 50 more\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("nothing extracted: 150 entries refused"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(HostileInput, AFullDiskIsReportedWithItsCause) {
  // A file size limit makes every write past 64 KiB fail as a full disk would, with the
  // system's reason, "File too large", which the message must carry.
  TempDir dir;
  std::string noise;
  for (unsigned x = 1; noise.size() < (1 << 20); x = x * 1103515245 + 12345) noise += static_cast<char>(x >> 16);
  write_file(dir / "app.dll", test_library());
  write_file(dir / "in/noise.bin", noise);
  ASSERT_EQ(run_tool({"pack", (dir / "app.dll").string(), (dir / "in").string(), "-o",
                      (dir / "big.wuz").string(), "--level", "1"}).exit_code, 0);
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"pack", {"pack", "app.dll", "in", "-o", "out.wuz", "--level", "1"},
       "out.wuz.partial-"},
      {"extract", {"extract", "big.wuz", "unpacked"}, "unpacked/noise.bin"},
      {"build", {"build", "app.dll", "in", "-o", "out.exe", "--level", "1", "--kit", VORNIX_TEST_KIT_DIR},
       "payload.wuz.partial-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    options.working_folder = dir.path();
    const RunResult result = run_tool_limited("-f 64", c.args, options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("cannot be written: File too large"), std::string::npos) << result.err;
  }
}

// Starts the tool with its output discarded; returns its process id.
pid_t start_tool(const std::vector<std::string>& args, const fs::path& folder,
                 const std::string& temporary_folder) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("TMPDIR", temporary_folder.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv = {const_cast<char*>(VORNIX_ONEFILE_TOOL)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// Waits until the path of `prefixes` exists: in `folder`, an entry whose name starts with the
// first, in that one an entry starting with the second, and so on. Returns false when the
// run ended first, or when nothing showed within a minute (the run is then killed).
bool wait_for_entry(const fs::path& folder, const std::vector<std::string>& prefixes, pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  fs::path at = folder;
  for (std::size_t found = 0; found < prefixes.size();) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return false;
    }
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(at, ec)) {
      if (entry.path().filename().string().rfind(prefixes[found], 0) == 0) {
        at = entry.path();
        ++found;
        break;
      }
    }
    if (found == prefixes.size()) break;
    if (waitpid(child, nullptr, WNOHANG) != 0) return false;
    usleep(10000);
  }
  return true;
}

TEST(HostileInput, AnInterruptedRunLeavesNothingBehind) {
  const struct {
    const char* label;
    const char* command;
    int signal_number;
    const char* watched;  // "out" for the output's folder, "tmp" for the temporary folder
    std::vector<std::string> prefixes;  // what shows that the run is writing
  } cases[] = {
      {"pack, SIGINT", "pack", SIGINT, "out", {"payload.partial-"}},
      {"pack, SIGTERM", "pack", SIGTERM, "out", {"payload.partial-"}},
      {"build, SIGINT", "build", SIGINT, "tmp", {"vornix-onefile-", "payload.wuz.partial-"}},
      // A closed terminal, and Ctrl+\.
      {"pack, SIGHUP", "pack", SIGHUP, "out", {"payload.partial-"}},
      {"build, SIGHUP", "build", SIGHUP, "tmp", {"vornix-onefile-", "payload.wuz.partial-"}},
      {"build, SIGQUIT", "build", SIGQUIT, "tmp", {"vornix-onefile-", "payload.wuz.partial-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The run's working folder holds canaries: whatever is removed must be the run's own.
    TempDir dir;
    write_file(dir / "work/canary.txt", "canary");
    write_file(dir / "tmp/canary.txt", "canary");
    write_file(dir / "app.dll", test_library());
    make_sparse_file(dir / "huge.bin", std::uintmax_t{5} << 30);
    fs::create_directories(dir / "out");
    std::vector<std::string> args = {c.command, (dir / "app.dll").string(), (dir / "huge.bin").string(),
                                     "-o", (dir / "out/payload").string(), "--threads", "1"};
    if (std::string(c.command) == "build") args.insert(args.end(), {"--kit", VORNIX_TEST_KIT_DIR});
    const pid_t child = start_tool(args, dir / "work", (dir / "tmp").string());
    ASSERT_TRUE(wait_for_entry(dir / c.watched, c.prefixes, child)) << "ended, or showed no output within a minute, before it was interrupted";
    kill(child, c.signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number);
    EXPECT_TRUE(files_in(dir / "out").empty());
    EXPECT_EQ(files_in(dir / "tmp"), std::vector<fs::path>{"canary.txt"});
    EXPECT_EQ(read_file(dir / "work/canary.txt"), "canary");
  }
}

TEST(HostileInput, AnInputReplacedAfterPlanningIsRefusedWithoutWaiting) {
  const struct {
    const char* label;
    void (*replace)(const fs::path& file);
    const char* message;
  } cases[] = {
      {"by a named pipe", [](const fs::path& file) { fs::remove(file), mkfifo(file.c_str(), 0600); },
       "data.bin: is no longer a regular file"},
      {"by another file", [](const fs::path& file) { fs::remove(file), write_file(file, "other"); },
       "data.bin: was replaced by another file while being packed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir / "app.dll", test_library());
    write_file(dir / "in/data.bin", "data");
    const packer::PackPlan plan = packer::plan_pack(dir / "app.dll", {dir / "in"}, {dir / "out.wuz"});
    ASSERT_TRUE(plan.problems.empty());
    // Keep the old file alive so that a new one cannot reuse its number.
    std::ifstream held(dir / "in/data.bin");
    c.replace(dir / "in/data.bin");
    std::ostringstream discarded;
    packer::ProgressLine progress(discarded, false, plan.entries.size(), 0);
    try {
      packer::write_payload(plan, dir / "out.wuz", {}, progress);
      ADD_FAILURE() << "packed";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << failure.what();
    }
    EXPECT_FALSE(fs::exists(dir / "out.wuz"));
    EXPECT_EQ(files_in(dir.path()).size(), 2u) << "no partial file";
  }
}

}  // namespace
}  // namespace vornix::test
