// Launchers built with a cache folder, and with a per-run folder template of their own:
// real executables under Wine, started from a scratch current directory whose canary files
// must survive every run. Each case gives its launchers a %TEMP% of its own inside that
// directory, so that cases running at the same time never share a cache folder.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "argument_quoting_cases.h"
#include "fixture_report.h"
#include "process_runner.h"

namespace {

using vornix_test::entries_of;
using vornix_test::expected_files;
using vornix_test::Hold;
using vornix_test::narrow;
using vornix_test::ProcessResult;
using vornix_test::read_file;
using vornix_test::report_files;
using vornix_test::report_values;
using vornix_test::widen;
using vornix_test::write_file;

const wchar_t kRecord[] = L"vornix-onefile.complete";
const wchar_t kMarker[] = L"vornix-onefile.cache";

// The reported files without the cache's own two and without what a test added.
std::vector<std::string> application_files(const std::string& out) {
  std::vector<std::string> files;
  for (const std::string& file : report_files(out)) {
    if (file.rfind("vornix-onefile.", 0) != 0 && file.rfind("added_by_app.txt", 0) != 0) files.push_back(file);
  }
  return files;
}

// Whether a process of that id keeps the window that hears of the session's end.
bool has_session_window(DWORD process_id) {
  for (HWND w = FindWindowExW(nullptr, nullptr, L"VornixOnefileSessionEnd", nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, L"VornixOnefileSessionEnd", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == process_id) return true;
  }
  return false;
}

// Whether a process of that id has a child that runs.
bool has_child(DWORD parent_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = entry.th32ParentProcessID == parent_id;
  }
  CloseHandle(snapshot);
  return found;
}

std::string utf16le(const std::string& utf8) {
  std::wstring wide = widen(utf8);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

// Every file below root with its content, by relative path.
void snapshot_into(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, std::string>& files) {
  for (const std::wstring& name : entries_of(relative.empty() ? root : root + L"\\" + relative)) {
    std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    if (GetFileAttributesW((root + L"\\" + path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      snapshot_into(root, path, files);
    } else {
      files[path] = read_file(root + L"\\" + path);
    }
  }
}

std::map<std::wstring, std::string> snapshot(const std::wstring& root) {
  std::map<std::wstring, std::string> files;
  snapshot_into(root, L"", files);
  return files;
}

class LauncherCache : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = vornix_test::make_temp_directory(L"vornix_cache_cwd_");
    temp_ = scratch_ + L"\\temp";
    CreateDirectoryW(temp_.c_str(), nullptr);
    CreateDirectoryW((scratch_ + L"\\canary_folder").c_str(), nullptr);
    write_file(scratch_ + L"\\canary.txt", "canary");
    write_file(scratch_ + L"\\canary_folder\\inner.txt", "inner");
  }

  void TearDown() override {
    EXPECT_EQ(read_file(scratch_ + L"\\canary.txt"), "canary");
    EXPECT_EQ(read_file(scratch_ + L"\\canary_folder\\inner.txt"), "inner");
    vornix_test::remove_tree(scratch_);  // made by SetUp, with every cache of the case in it
  }

  // The one --cache-dir of launcher_cached, launcher_cached_other and
  // launcher_cached_planted, "{TEMP}\vornix_cache_test\{PRODUCT}", to which the build adds
  // "-<the first 16 hex digits of the payload's SHA-256>".
  std::wstring cache_root() const { return temp_ + L"\\vornix_cache_test"; }
  static std::wstring folder_name(const char* name) {
    return L"Cached Fixture-" + widen(vornix_test::payload_hash(name).substr(0, 16));
  }
  std::wstring cache_folder(const char* name = "launcher_cached") const {
    return cache_root() + L"\\" + folder_name(name);
  }
  void remove_test_caches() const { vornix_test::remove_tree(cache_root()); }

  // launcher_cached_default's company folder below the local application data; only the
  // case of that launcher creates and removes it.
  static std::wstring default_cache_company() {
    wchar_t local[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local) != S_OK) return L"";
    return std::wstring(local) + L"\\Vornix Cache Test";
  }

  vornix_test::ProcessRun launcher_run(const char* name, std::vector<std::wstring> arguments) const {
    vornix_test::ProcessRun run;
    run.program = vornix_test::placed_executable(name);
    run.arguments = std::move(arguments);
    run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt},
                       {L"VORNIX_ONEFILE_FROM_CACHE", std::nullopt},
                       {L"TMP", temp_},
                       {L"TEMP", temp_}};
    run.working_directory = scratch_;
    return run;
  }

  ProcessResult run(const char* name, std::vector<std::wstring> arguments = {L"report"}) const {
    return vornix_test::run_process(launcher_run(name, std::move(arguments)));
  }

  // Runs name and checks that it ran its own payload from folder.
  void expect_runs_from(const char* name, const std::wstring& folder) {
    ProcessResult r = run(name);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(application_files(r.out), expected_files(name));
    EXPECT_EQ(report_values(r.out)["library"], narrow(folder) + "\\fixture_app.dll");
  }

  // Runs name and checks that it ran its own payload from a folder of its own beside the
  // cache folder (not from the cache), and removed that folder at its end.
  void expect_runs_from_its_own_folder(const char* name) {
    ProcessResult r = run(name);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(application_files(r.out), expected_files(name));
    auto v = report_values(r.out);
    EXPECT_EQ(v["env VORNIX_ONEFILE_FROM_CACHE"], "(absent)");
    std::string own = narrow(cache_folder(name)) + ".run-" + std::to_string(r.process_id) + "_";
    EXPECT_EQ(v["library"].rfind(own, 0), 0u) << v["library"];
    EXPECT_FALSE(vornix_test::path_exists(widen(v["library"]))) << "removed at the end";
  }

  std::wstring scratch_;
  std::wstring temp_;
};

// Starts racing to make the cache, and to replace a damaged one: one folder wins and the
// losers leave nothing beside it (neither their own folder nor a damaged one they moved
// aside). Every run runs from the winner's folder; where the cache was damaged, a run that
// finds it in another run's hands at that moment (being checked or replaced) runs from its
// own folder instead, never moving a folder in use.
TEST_F(LauncherCache, FirstRunsAtOnceLeaveOneCompleteFolderAndAllRunCorrectly) {
  static const struct {
    const char* before;
    bool damaged;
  } kCases[] = {{"no cache", false}, {"a damaged cache", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.before);
    remove_test_caches();
    if (c.damaged) {
      expect_runs_from("launcher_cached", cache_folder());
      DeleteFileW((cache_folder() + L"\\data\\deep\\er\\nested.txt").c_str());
    }
    constexpr int kRuns = 8;
    std::vector<ProcessResult> results(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) threads.emplace_back([&, i] { results[i] = run("launcher_cached"); });
    for (std::thread& thread : threads) thread.join();
    for (const ProcessResult& r : results) {
      ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
      EXPECT_EQ(application_files(r.out), expected_files("launcher_cached"));
      auto v = report_values(r.out);
      if (c.damaged && v["env VORNIX_ONEFILE_FROM_CACHE"] == "(absent)") {
        const std::string own = narrow(cache_folder()) + ".run-" + std::to_string(r.process_id) + "_";
        EXPECT_EQ(v["library"].rfind(own, 0), 0u) << v["library"];
        continue;
      }
      // Winners and losers alike run from the one folder; the losers' own folders are gone.
      EXPECT_EQ(v["library"], narrow(cache_folder()) + "\\fixture_app.dll");
      EXPECT_EQ(v["env VORNIX_ONEFILE_FROM_CACHE"], narrow(cache_folder()));
    }
    EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{folder_name("launcher_cached")});
    EXPECT_TRUE(vornix_test::path_exists(cache_folder() + L"\\" + kRecord));
    EXPECT_TRUE(vornix_test::path_exists(cache_folder() + L"\\data\\deep\\er\\nested.txt"));
  }
}

// A start that finds the cache sound runs the application in the process the user started,
// and the application sees there what it sees in a first start's child: the same
// arguments (the module path first, every other one as the system splits the command
// line), library, folder and variables, the parent's id being its own process's; and it
// ends with the application's status.
TEST_F(LauncherCache, AHitRunsTheApplicationInOneProcessAsAChildWould) {
  std::wstring command_line = L"my-app report";
  for (const auto& c : vornix_test::kArgumentQuotingCases) command_line += L" " + std::wstring(c.written);
  vornix_test::ProcessRun start = launcher_run("launcher_cached", {});
  start.raw_command_line = command_line;
  const ProcessResult first = vornix_test::run_process(start);
  const ProcessResult hit = vornix_test::run_process(start);
  ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
  ASSERT_EQ(hit.exit_code, 0u) << hit.out << hit.err;
  auto in_child = report_values(first.out), in_process = report_values(hit.out);
  EXPECT_NE(in_child["process_id"], std::to_string(first.process_id)) << "a first start runs it in its child";
  EXPECT_EQ(in_process["process_id"], std::to_string(hit.process_id)) << "a hit runs it in the started process";
  EXPECT_EQ(in_child["env VORNIX_ONEFILE_PARENT"], std::to_string(first.process_id));
  EXPECT_EQ(in_process["env VORNIX_ONEFILE_PARENT"], std::to_string(hit.process_id));
  std::string module_path;  // as the report writes it, backslashes doubled
  for (char unit : narrow(vornix_test::placed_executable("launcher_cached"))) module_path += unit == '\\' ? "\\\\" : std::string(1, unit);
  EXPECT_EQ(in_process["argv[0]"], module_path);
  EXPECT_EQ(in_process["argc"], std::to_string(std::size(vornix_test::kArgumentQuotingCases) + 2));
  EXPECT_EQ(in_process["argv_ends_with_null"], "yes");
  EXPECT_EQ(in_process["env VORNIX_ORIGINAL_ARGV0"], "my-app");
  EXPECT_EQ(in_process["library"], narrow(cache_folder()) + "\\fixture_app.dll");
  // Everything else alike, line by line, but what differs in every run.
  for (const char* per_run : {"process_id", "env VORNIX_ONEFILE_PARENT", "env VORNIX_ONEFILE_TIME_US",
                              "env VORNIX_ONEFILE_RANDOM"}) {
    in_child.erase(per_run);
    in_process.erase(per_run);
  }
  EXPECT_EQ(in_process, in_child);
  EXPECT_EQ(report_files(hit.out), report_files(first.out));

  for (const vornix_test::Ending& c : vornix_test::kEndings) {
    SCOPED_TRACE(testing::Message() << "status " << c.status);
    EXPECT_EQ(run("launcher_cached", c.arguments).exit_code, c.status);
  }
  EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{folder_name("launcher_cached")});
}

// A cache whose paths pass 260 units (a deep tree, and one path of about 1,000 units) is
// checked and reused like any other: the second start is a hit. (Wine has no 260-unit
// limit; launcher_trust_test sees that every call goes through the long form.)
TEST_F(LauncherCache, ADeepCacheIsAHitOnTheSecondStart) {
  const char* name = "launcher_cached_deep";
  expect_runs_from(name, cache_folder(name));
  write_file(cache_folder(name) + L"\\added_by_app.txt", "added");
  ProcessResult hit = run(name);
  ASSERT_EQ(hit.exit_code, 0u) << hit.out << hit.err;
  EXPECT_EQ(report_values(hit.out)["process_id"], std::to_string(hit.process_id)) << "run from the cache, in one process";
  EXPECT_EQ(application_files(hit.out), expected_files(name));
  EXPECT_TRUE(vornix_test::path_exists(cache_folder(name) + L"\\added_by_app.txt")) << "reused, not replaced";
  EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{folder_name(name)});
}

// What a parent keeps for its clean-up, it has only when it unpacks: a hit has no window
// that hears of the session's end (it would ask the session to wait for a clean-up that
// there is not) and starts no child.
TEST_F(LauncherCache, AHitKeepsNoSessionWindowAndStartsNoChild) {
  static const struct {
    const char* start;
    bool parent_keeps_them;
  } kCases[] = {{"the first start", true}, {"a hit", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start);
    Hold hold;
    vornix_test::RunningProcess running(launcher_run("launcher_cached", {L"hold", hold.name}));
    ASSERT_EQ(WaitForSingleObject(hold.ready, 60000), WAIT_OBJECT_0);
    // The first start's window comes up on a thread of its own beside the extraction, and
    // may do so after its child is ready: it is waited for, up to 10 s; where none is due,
    // it is looked for during half a second, the time a window would take to come.
    bool window = has_session_window(running.id());
    for (int wait = 0; !window && wait < (c.parent_keeps_them ? 1000 : 50); ++wait) {
      Sleep(10);
      window = has_session_window(running.id());
    }
    EXPECT_EQ(window, c.parent_keeps_them);
    EXPECT_EQ(has_child(running.id()), c.parent_keeps_them);
    SetEvent(hold.go);
    ProcessResult r = running.finish();
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(report_values(r.out)["library"], narrow(cache_folder()) + "\\fixture_app.dll");
  }
}

TEST_F(LauncherCache, ASoundCacheIsReusedAndADamagedOneReplaced) {
  static const struct {
    const char* damage;
    std::function<void(const std::wstring&)> apply;
    bool reused;
  } kCases[] = {
      {"none", [](const std::wstring&) {}, true},
      {"a missing file", [](const std::wstring& f) { DeleteFileW((f + L"\\data\\deep\\er\\nested.txt").c_str()); }, false},
      {"an empty file that is now a folder", [](const std::wstring& f) {
         DeleteFileW((f + L"\\empty.dat").c_str());
         CreateDirectoryW((f + L"\\empty.dat").c_str(), nullptr);
       }, false},
      {"a truncated file", [](const std::wstring& f) { write_file(f + L"\\data\\chunk_32769.bin", std::string(32768, 'x')); }, false},
      {"a file that has grown", [](const std::wstring& f) { write_file(f + L"\\data\\chunk_32769.bin", std::string(32770, 'x')); }, false},
      {"no completion record", [](const std::wstring& f) { DeleteFileW((f + L"\\" + kRecord).c_str()); }, false},
      {"a record cut short", [](const std::wstring& f) {
         std::string record = read_file(f + L"\\" + kRecord);
         write_file(f + L"\\" + kRecord, record.substr(0, record.size() - 8));
       }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.damage);
    remove_test_caches();
    expect_runs_from("launcher_cached", cache_folder());
    // A file the application added to its folder is no damage; it shows whether the
    // folder was kept or replaced.
    write_file(cache_folder() + L"\\added_by_app.txt", "added");
    c.apply(cache_folder());
    expect_runs_from("launcher_cached", cache_folder());
    EXPECT_EQ(vornix_test::path_exists(cache_folder() + L"\\added_by_app.txt"), c.reused);
    EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{folder_name("launcher_cached")}) << "no folder left beside it";
    // Repaired for good: the next run reuses it.
    write_file(cache_folder() + L"\\added_by_app.txt", "added");
    expect_runs_from("launcher_cached", cache_folder());
    EXPECT_TRUE(vornix_test::path_exists(cache_folder() + L"\\added_by_app.txt"));
  }
}

// Program mode with a cache: the first start unpacks into the cache folder, every later one
// finds it there; each start runs the program from the cache folder as its own child process
// (its argument 0 is its own path there), passes its exit code on, and leaves the folder.
// A damaged folder is replaced as in library mode.
TEST_F(LauncherCache, AProgramRunsFromTheCacheFolderAsAChildEveryTime) {
  const std::wstring folder =
      cache_root() + L"\\Cached Program-" + widen(vornix_test::payload_hash("launcher_program_cached").substr(0, 16));
  const std::string program = narrow(folder) + "\\fixture_program.exe";
  for (const char* round : {"first start", "cache hit", "after damage"}) {
    SCOPED_TRACE(round);
    if (std::string(round) == "after damage") DeleteFileW((folder + L"\\hello.txt").c_str());
    ProcessResult r = run("launcher_program_cached", {L"report", L"with blank"});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(application_files(r.out), expected_files("launcher_program_cached"));
    auto v = report_values(r.out);
    EXPECT_EQ(v["library"], program);
    EXPECT_EQ(v["argv[0]"], vornix_test::escaped_argument(program));
    EXPECT_EQ(v["argv[2]"], "with blank");
    EXPECT_EQ(v["env VORNIX_ONEFILE_FROM_CACHE"], narrow(folder));
    EXPECT_EQ(v["env VORNIX_ONEFILE_PARENT"], std::to_string(r.process_id));
    EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{folder.substr(cache_root().size() + 1)});
    EXPECT_EQ(run("launcher_program_cached", {L"exit", L"-1"}).exit_code, 0xFFFFFFFFu);
  }
}

// Two payloads built with one --cache-dir get a folder each, named for their hash: side
// by side, both running at once, and one after the other.
TEST_F(LauncherCache, TwoPayloadsWithOneCacheDirEachHaveTheirOwnFolder) {
  const char* names[] = {"launcher_cached", "launcher_cached_other"};
  ASSERT_NE(folder_name(names[0]), folder_name(names[1]));
  {
    Hold holds[2];
    std::vector<std::unique_ptr<vornix_test::RunningProcess>> running;
    for (int i = 0; i < 2; ++i) {
      running.push_back(std::make_unique<vornix_test::RunningProcess>(launcher_run(names[i], {L"hold", holds[i].name})));
      ASSERT_EQ(WaitForSingleObject(holds[i].ready, 60000), WAIT_OBJECT_0) << names[i];
    }
    for (int i = 0; i < 2; ++i) SetEvent(holds[i].go);
    for (int i = 0; i < 2; ++i) {
      ProcessResult r = running[i]->finish();
      ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
      EXPECT_EQ(report_values(r.out)["library"], narrow(cache_folder(names[i])) + "\\fixture_app.dll");
    }
  }
  for (const char* name : {"launcher_cached", "launcher_cached_other", "launcher_cached", "launcher_cached_other"}) {
    SCOPED_TRACE(name);
    write_file(cache_folder(name) + L"\\added_by_app.txt", "added");
    expect_runs_from(name, cache_folder(name));
    EXPECT_TRUE(vornix_test::path_exists(cache_folder(name) + L"\\added_by_app.txt")) << "reused, not replaced";
  }
  std::vector<std::wstring> folders = {folder_name(names[0]), folder_name(names[1])};
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(entries_of(cache_root()), folders);
}

TEST_F(LauncherCache, AFolderThatIsNoLaunchersCacheIsNeverTouched) {
  // Something else lives where the cache would go: the run unpacks into a folder of its
  // own, runs from there and removes only that.
  CreateDirectoryW(cache_root().c_str(), nullptr);
  CreateDirectoryW(cache_folder().c_str(), nullptr);
  write_file(cache_folder() + L"\\users_file.txt", "mine");
  expect_runs_from_its_own_folder("launcher_cached");
  EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{folder_name("launcher_cached")});
  EXPECT_EQ(entries_of(cache_folder()), std::vector<std::wstring>{L"users_file.txt"});
}

// What another user can plant where the cache goes, before the first start or later in
// place of the real folder: a marked folder whose record names the right payload (its hash
// is what `info` prints) and lists every file at its right size, with a library of their
// own padded to the real one's size. Without the user's cache token in the record, none of
// it runs. Under Wine every user is the same Unix user, so the planted folder is the user's
// own here and the launcher replaces it; a folder that another user owns is never replaced
// (launcher_unit_test checks the owner at the call).
TEST_F(LauncherCache, APlantedCacheNeverRuns) {
  const char* name = "launcher_cached_planted";
  const std::string hash = vornix_test::payload_hash(name);
  static const struct {
    const char* when;
    bool first_start;
    const char* origin_line;
  } kCases[] = {
      {"before the first start", true, ""},
      {"in place of the real folder", false, "origin 0123456789abcdef0123456789abcdef\n"},
  };
  const std::string planted = read_file(vornix_test::executable_directory() + L"\\planted_app.dll");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.when);
    remove_test_caches();
    if (c.first_start) {
      // This payload's token; no other case runs this launcher.
      RegDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\vornix-onefile\\Cache\\" + widen(hash)).c_str());
    } else {
      expect_runs_from(name, cache_folder(name));
      vornix_test::remove_tree(cache_folder(name));
    }
    const std::wstring folder = cache_folder(name);
    CreateDirectoryW(cache_root().c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    std::string lines;
    uint64_t total = 0;
    const std::vector<std::string> files = expected_files(name);
    for (const std::string& file : files) {  // "<path> <size> <digest>"
      const size_t digest = file.rfind(' '), size_at = file.rfind(' ', digest - 1);
      const std::string path = file.substr(0, size_at);
      const uint64_t size = std::stoull(file.substr(size_at + 1, digest - size_at - 1));
      for (size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
        CreateDirectoryW((folder + L"\\" + widen(path.substr(0, cut))).c_str(), nullptr);
      }
      std::string bytes(size, 'p');
      if (path == "fixture_app.dll") {
        ASSERT_LE(planted.size(), size) << "the planted library must fit the real one's size";
        bytes.replace(0, planted.size(), planted);
      }
      write_file(folder + L"\\" + widen(path), bytes);
      lines += std::to_string(size) + "\t" + path + "\n";
      total += size;
    }
    write_file(folder + L"\\" + kMarker, utf16le("vornix-onefile cache record 1\n"));
    write_file(folder + L"\\" + kRecord,
               utf16le("vornix-onefile cache record 1\nhash " + hash + "\n" + c.origin_line + "entries " +
                       std::to_string(files.size()) + "\nbytes " + std::to_string(total) + "\n" + lines));

    ProcessResult r = run(name);
    EXPECT_EQ(r.out.find("planted library"), std::string::npos) << r.out;
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(application_files(r.out), expected_files(name));
    // What the launcher left in its place is its own: the next start runs from it.
    expect_runs_from(name, folder);
  }
}

// A cache path that is a link: what it names is never used, moved or replaced, be it a
// damaged cache with the user's files in it or a sound cache of this very payload. The
// links are Unix links (Wine 8 makes no junctions), removed as links after each case;
// their targets live in the scratch directory.
TEST_F(LauncherCache, ALinkedCacheIsNeverUsedMovedOrReplaced) {
  static const struct {
    const char* target;
    bool damaged;
  } kCases[] = {{"a damaged cache", true}, {"a sound cache", false}};
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    remove_test_caches();
    expect_runs_from("launcher_cached", cache_folder());
    const std::wstring target = scratch_ + L"\\link_target_" + std::to_wstring(round);
    ASSERT_TRUE(MoveFileExW(cache_folder().c_str(), target.c_str(), 0));
    write_file(target + L"\\users_file.txt", "mine");
    if (c.damaged) DeleteFileW((target + L"\\data\\deep\\er\\nested.txt").c_str());
    const auto before = snapshot(target);
    ASSERT_TRUE(vornix_test::make_directory_link(cache_folder(), target));

    expect_runs_from_its_own_folder("launcher_cached");
    EXPECT_EQ(snapshot(target), before) << "what the link names is untouched";
    EXPECT_TRUE(GetFileAttributesW(cache_folder().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << "the link stays";
    EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{folder_name("launcher_cached")});
    ASSERT_TRUE(vornix_test::remove_directory_link(cache_folder()));
    ++round;
  }
}

// A folder inside the cache that is now a link, here to the very files it held (moved to
// the scratch directory), makes the cache damaged: nothing is run from what a link names.
// The folder is replaced, and what the link names stays as it was. (The clean-up leaves a
// Unix link where it cannot tell it from a folder; the case removes it as a link.)
TEST_F(LauncherCache, AFolderInsideThatIsALinkIsNeverRunFrom) {
  expect_runs_from("launcher_cached", cache_folder());
  const std::wstring moved = scratch_ + L"\\moved_deep";
  ASSERT_TRUE(MoveFileExW((cache_folder() + L"\\data\\deep").c_str(), moved.c_str(), 0));
  ASSERT_TRUE(vornix_test::make_directory_link(cache_folder() + L"\\data\\deep", moved));
  write_file(cache_folder() + L"\\added_by_app.txt", "added");

  expect_runs_from("launcher_cached", cache_folder());
  EXPECT_FALSE(vornix_test::path_exists(cache_folder() + L"\\added_by_app.txt")) << "replaced";
  EXPECT_EQ(GetFileAttributesW((cache_folder() + L"\\data\\deep").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(read_file(moved + L"\\er\\nested.txt"), read_file(cache_folder() + L"\\data\\deep\\er\\nested.txt"));
  for (const std::wstring& name : entries_of(cache_root())) {
    const std::wstring link = cache_root() + L"\\" + name + L"\\data\\deep";
    if (name != folder_name("launcher_cached") && vornix_test::path_exists(link)) {
      ASSERT_TRUE(vornix_test::remove_directory_link(link));
    }
  }
}

// A cache folder that a run uses is never moved or replaced, even when it is damaged
// meanwhile: a start then runs from its own folder. Once the run is over, the next start
// replaces it.
TEST_F(LauncherCache, AFolderInUseIsNeverMovedOrReplaced) {
  expect_runs_from("launcher_cached", cache_folder());
  Hold hold;
  vornix_test::RunningProcess holding(launcher_run("launcher_cached", {L"hold", hold.name}));
  ASSERT_EQ(WaitForSingleObject(hold.ready, 60000), WAIT_OBJECT_0);
  DeleteFileW((cache_folder() + L"\\data\\deep\\er\\nested.txt").c_str());
  write_file(cache_folder() + L"\\added_by_app.txt", "added");

  expect_runs_from_its_own_folder("launcher_cached");
  EXPECT_TRUE(vornix_test::path_exists(cache_folder() + L"\\added_by_app.txt")) << "the folder in use stays";
  EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{folder_name("launcher_cached")});

  SetEvent(hold.go);
  ProcessResult held = holding.finish();
  ASSERT_EQ(held.exit_code, 0u) << held.out << held.err;
  EXPECT_EQ(report_values(held.out)["library"], narrow(cache_folder()) + "\\fixture_app.dll");
  expect_runs_from("launcher_cached", cache_folder());
  EXPECT_FALSE(vornix_test::path_exists(cache_folder() + L"\\added_by_app.txt")) << "replaced once free";
}

TEST_F(LauncherCache, TheDefaultFolderIsNamedForTheBuildAndThePayload) {
  ASSERT_FALSE(default_cache_company().empty());
  vornix_test::remove_tree(default_cache_company());
  ProcessResult first = run("launcher_cached_default");
  ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
  std::string library = report_values(first.out)["library"];
  std::string prefix = narrow(default_cache_company()) + "\\Default Folder\\2.0.0.1-";
  ASSERT_EQ(library.rfind(prefix, 0), 0u) << library;
  std::string hash = library.substr(prefix.size(), library.size() - prefix.size() - strlen("\\fixture_app.dll"));
  // The first 16 hex digits of the payload's SHA-256, as sha256sum gives it (written at build time).
  const std::string sha256sum = read_file(vornix_test::executable_directory() + L"\\launcher_cached_default.sha256");
  EXPECT_EQ(hash, sha256sum.substr(0, 16)) << sha256sum;
  std::wstring folder = widen(library.substr(0, library.size() - strlen("\\fixture_app.dll")));
  EXPECT_EQ(entries_of(folder).size(), 7u)
      << "two libraries, dup.txt, the data folder, the cache's marker and record, and the marker of the run that made it";
  // A nested start from inside the application runs as its child, from the same folder.
  ProcessResult nested = run("launcher_cached_default", {L"nested"});
  ASSERT_EQ(nested.exit_code, 0u) << nested.out << nested.err;
  EXPECT_NE(nested.out.find("nested_exit=0"), std::string::npos);
  EXPECT_EQ(report_values(nested.out)["library"], library);
  vornix_test::remove_tree(default_cache_company());
}

// Folders that runs left beside the cache folder, a run's own (".run-") and a damaged cache
// moved aside (".old-"), each holding what a complete cache would: neither is ever taken for
// the cache, and the run leaves no folder of its own beside them.
TEST_F(LauncherCache, FoldersLeftBesideTheCacheAreNeverTakenForIt) {
  const std::wstring left_run = cache_folder() + L".run-4000000_123456_aaaaaaaaaaa";
  const std::wstring left_old = cache_folder() + L".old-4000000_123456_bbbbbbbbbbb";
  expect_runs_from("launcher_cached", cache_folder());
  for (const std::wstring& left : {left_run, left_old}) {
    ASSERT_TRUE(MoveFileW(cache_folder().c_str(), left.c_str()));
    expect_runs_from("launcher_cached", cache_folder());
  }
  write_file(cache_folder() + L"\\added_by_app.txt", "added");
  expect_runs_from("launcher_cached", cache_folder());
  EXPECT_TRUE(vornix_test::path_exists(cache_folder() + L"\\added_by_app.txt")) << "the cache was reused";
  for (const std::wstring& name : entries_of(cache_root())) {
    const std::wstring path = cache_root() + L"\\" + name;
    EXPECT_TRUE(path == cache_folder() || path == left_run || path == left_old) << narrow(name);
  }
}

TEST_F(LauncherCache, APerRunTemplateOfItsOwnIsUsedAndRemoved) {
  ProcessResult r = run("launcher_custom_dir");
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  std::string library = report_values(r.out)["library"];
  std::string prefix = narrow(temp_) + "\\vornix_custom_" + std::to_string(r.process_id) + "_";
  ASSERT_EQ(library.rfind(prefix, 0), 0u) << library;
  std::string folder = library.substr(0, library.rfind('\\'));
  EXPECT_EQ(folder.substr(prefix.size()).find_first_not_of("0123456789"), std::string::npos) << folder;
  EXPECT_FALSE(vornix_test::path_exists(widen(folder))) << "removed at the end";
  EXPECT_FALSE(vornix_test::path_exists(cache_root()));
}

}  // namespace
