// Launchers built with a cache folder, and with a per-run folder template of their own:
// real executables under Wine, started from a scratch current directory whose canary files
// must survive every run. Each case gives its launchers a %TEMP% of its own inside that
// directory, so that cases running at the same time never share a cache folder.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixture_report.h"
#include "process_runner.h"

namespace {

using vornix_test::expected_files;
using vornix_test::narrow;
using vornix_test::ProcessResult;
using vornix_test::read_file;
using vornix_test::report_files;
using vornix_test::report_values;
using vornix_test::widen;
using vornix_test::write_file;

const wchar_t kRecord[] = L"vornix-onefile.complete";
const wchar_t kMarker[] = L"vornix-onefile.cache";

std::vector<std::wstring> entries_of(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The reported files without the cache's own two and without what a test added.
std::vector<std::string> application_files(const std::string& out) {
  std::vector<std::string> files;
  for (const std::string& file : report_files(out)) {
    if (file.rfind("vornix-onefile.", 0) != 0 && file.rfind("added_by_app.txt", 0) != 0) files.push_back(file);
  }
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

  // The shared folder of launcher_cached and launcher_cached_other: "{TEMP}\vornix_cache_test\{PRODUCT}".
  std::wstring cache_root() const { return temp_ + L"\\vornix_cache_test"; }
  std::wstring cache_folder() const { return cache_root() + L"\\Cached Fixture"; }
  void remove_test_caches() const { vornix_test::remove_tree(cache_root()); }

  // launcher_cached_default's company folder below the local application data; only the
  // case of that launcher creates and removes it.
  static std::wstring default_cache_company() {
    wchar_t local[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local) != S_OK) return L"";
    return std::wstring(local) + L"\\Vornix Cache Test";
  }

  ProcessResult run(const char* name, std::vector<std::wstring> arguments = {L"report"}) {
    vornix_test::ProcessRun run;
    run.program = vornix_test::placed_executable(name);
    run.arguments = std::move(arguments);
    run.environment = {{L"VORNIX_ONEFILE_PARENT", std::nullopt},
                       {L"VORNIX_ONEFILE_FROM_CACHE", std::nullopt},
                       {L"TMP", temp_},
                       {L"TEMP", temp_}};
    run.working_directory = scratch_;
    return vornix_test::run_process(run);
  }

  // Runs name and checks that it ran its own payload from folder.
  void expect_runs_from(const char* name, const std::wstring& folder) {
    ProcessResult r = run(name);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(application_files(r.out), expected_files(name));
    EXPECT_EQ(report_values(r.out)["library"], narrow(folder) + "\\fixture_app.dll");
  }

  std::wstring scratch_;
  std::wstring temp_;
};

TEST_F(LauncherCache, FirstRunsAtOnceLeaveOneCompleteFolderAndAllRunCorrectly) {
  constexpr int kRuns = 8;
  std::vector<ProcessResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) threads.emplace_back([&, i] { results[i] = run("launcher_cached"); });
  for (std::thread& thread : threads) thread.join();
  for (const ProcessResult& r : results) {
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(application_files(r.out), expected_files("launcher_cached"));
    auto v = report_values(r.out);
    // Winners and losers alike run from the one folder; the losers' own folders are gone.
    EXPECT_EQ(v["library"], narrow(cache_folder()) + "\\fixture_app.dll");
    EXPECT_EQ(v["env VORNIX_ONEFILE_FROM_CACHE"], narrow(cache_folder()));
  }
  EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{L"Cached Fixture"});
  EXPECT_TRUE(vornix_test::path_exists(cache_folder() + L"\\" + kRecord));
}

TEST_F(LauncherCache, ASoundCacheIsReusedAndADamagedOneReplaced) {
  static const struct {
    const char* damage;
    std::function<void(const std::wstring&)> apply;
    bool reused;
  } kCases[] = {
      {"none", [](const std::wstring&) {}, true},
      {"a missing file", [](const std::wstring& f) { DeleteFileW((f + L"\\data\\deep\\er\\nested.txt").c_str()); }, false},
      {"a truncated file", [](const std::wstring& f) { write_file(f + L"\\data\\chunk_32769.bin", std::string(32768, 'x')); }, false},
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
    EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{L"Cached Fixture"}) << "no folder left beside it";
    // Repaired for good: the next run reuses it.
    write_file(cache_folder() + L"\\added_by_app.txt", "added");
    expect_runs_from("launcher_cached", cache_folder());
    EXPECT_TRUE(vornix_test::path_exists(cache_folder() + L"\\added_by_app.txt"));
  }
}

TEST_F(LauncherCache, ACacheOfAnotherPayloadIsNeverUsed) {
  // Both launchers name the same folder; each finds the other's hash in the record.
  for (const char* name : {"launcher_cached", "launcher_cached_other", "launcher_cached", "launcher_cached_other"}) {
    SCOPED_TRACE(name);
    expect_runs_from(name, cache_folder());
    EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{L"Cached Fixture"});
  }
}

TEST_F(LauncherCache, AFolderThatIsNoLaunchersCacheIsNeverTouched) {
  // Something else lives where the cache would go: the run unpacks into a folder of its
  // own, runs from there and removes only that.
  CreateDirectoryW(cache_root().c_str(), nullptr);
  CreateDirectoryW(cache_folder().c_str(), nullptr);
  write_file(cache_folder() + L"\\users_file.txt", "mine");
  ProcessResult r = run("launcher_cached");
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_EQ(application_files(r.out), expected_files("launcher_cached"));
  auto v = report_values(r.out);
  EXPECT_EQ(v["env VORNIX_ONEFILE_FROM_CACHE"], "(absent)");
  std::string own = narrow(cache_folder()) + ".run-" + std::to_string(r.process_id) + "_";
  EXPECT_EQ(v["library"].rfind(own, 0), 0u) << v["library"];
  EXPECT_EQ(entries_of(cache_root()), std::vector<std::wstring>{L"Cached Fixture"});
  EXPECT_EQ(entries_of(cache_folder()), std::vector<std::wstring>{L"users_file.txt"});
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
  EXPECT_EQ(hash.size(), 16u) << hash;
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
  std::wstring folder = widen(library.substr(0, library.size() - strlen("\\fixture_app.dll")));
  EXPECT_EQ(entries_of(folder).size(), 6u) << "two libraries, dup.txt, the data folder, the marker and the record";
  // A nested start from inside the application runs as its child, from the same folder.
  ProcessResult nested = run("launcher_cached_default", {L"nested"});
  ASSERT_EQ(nested.exit_code, 0u) << nested.out << nested.err;
  EXPECT_NE(nested.out.find("nested_exit=0"), std::string::npos);
  EXPECT_EQ(report_values(nested.out)["library"], library);
  vornix_test::remove_tree(default_cache_company());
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
