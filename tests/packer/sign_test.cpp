// Signed and console launchers, built by the real tool with the real kit, signed by the
// real osslsigncode with a throw-away certificate that openssl makes for each test: the
// payload inside the image's read-only data is covered by the signature, and a signed file
// reads exactly as the unsigned one. No test contacts a time-stamp server.
#include <gtest/gtest.h>

#include <sstream>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "resources/pe_image.h"
#include "resources/signature.h"
#include "support.h"

namespace vornix::test {
namespace {

// Spaces, quotes, a dollar sign and a non-ASCII letter: anything a shell or a command line
// would mangle must reach the tool unchanged.
const std::string kPassword = "pass word \"q\" $HOME; \xC3\xBC";
const std::string kPasswordVariable = "VORNIX_TEST_SIGN_PASSWORD";
const std::string kSigner = "C=DE, O=V\xC3\xB6rnix Test Publisher, CN=Vornix Test Signer";

class Signing : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "tree/app.dll", test_library() + "application library " + std::string(3000, 'a'));
    write_file(dir_ / "tree/data/readme.txt", "read me\n");
    fs::create_directories(dir_ / "signer");
    const RunResult made = run({PYTHON3, MAKE_TEST_SIGNER_SCRIPT, (dir_ / "signer").string()}, "/dev/null",
                               {{}, {{kPasswordVariable, kPassword}}});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // build APP data -o OUTPUT with `options`, in an environment that holds the password.
  RunResult build(const fs::path& output, std::vector<std::string> options,
                  std::vector<std::pair<std::string, std::string>> environment = {}) {
    std::vector<std::string> args = {"build", (dir_ / "tree/app.dll").string(), (dir_ / "tree/data").string(),
                                     "-o", output.string(), "--kit", VORNIX_TEST_KIT_DIR};
    args.insert(args.end(), options.begin(), options.end());
    environment.insert(environment.begin(), {kPasswordVariable, kPassword});
    return run_tool(args, {{}, environment});
  }

  std::vector<std::string> sign_options() const {
    return {"--sign", (dir_ / "signer/signer.p12").string(), "--sign-password-env", kPasswordVariable};
  }

  RunResult osslsigncode_verify(const fs::path& executable) const {
    return run({OSSLSIGNCODE_PROGRAM, "verify", "-CAfile", (dir_ / "signer/ca.crt").string(), "-in",
                executable.string()});
  }

  TempDir dir_;
};

// info's lines without those that a signature changes: the file's size, the checksum and
// the signature section.
std::string info_without_signature(std::string info) {
  std::istringstream lines(info);
  std::string line, kept;
  bool in_signature = false;
  while (std::getline(lines, line)) {
    if (line.rfind("file: ", 0) == 0 || line.rfind("  checksum:", 0) == 0) continue;
    if (line == "signature") in_signature = true;
    else if (line.rfind("  ", 0) != 0) in_signature = false;
    if (!in_signature) kept += line + "\n";
  }
  return kept;
}

std::string info_line(const std::string& info, const std::string& key) {
  const std::size_t at = info.find("  " + key + ":");
  if (at == std::string::npos) return "(no " + key + " line)";
  const std::size_t start = info.find_first_not_of(' ', at + key.size() + 3);
  return info.substr(start, info.find('\n', start) - start);
}

// Both placements of the payload: in the image, and after it (the placement threshold
// lowered to 0), where the certificate table follows the payload.
TEST_F(Signing, ASignedLauncherVerifiesAndReadsExactlyAsTheUnsignedOne) {
  for (const bool appended : {false, true}) {
    SCOPED_TRACE(appended ? "payload after the image" : "payload in the image");
    const fs::path dir = dir_ / (appended ? "appended" : "section");
    std::vector<std::string> placement;
    if (appended) placement = {"--payload-placement-threshold", "0"};
    const auto with_placement = [&](std::vector<std::string> options) {
      options.insert(options.end(), placement.begin(), placement.end());
      return options;
    };
    // The same file name in two folders, so that the version blocks are alike.
    fs::create_directories(dir / "plain");
    fs::create_directories(dir / "signed");
    fs::create_directories(dir / "later");
    ASSERT_EQ(build(dir / "plain/App.exe", with_placement({})).exit_code, 0);
    const RunResult signed_build = build(dir / "signed/App.exe", with_placement(sign_options()));
    ASSERT_EQ(signed_build.exit_code, 0) << signed_build.err;
    EXPECT_EQ(signed_build.err.find(kPassword), std::string::npos);

    // Signing afterwards with the tool itself, as the README describes, works as well.
    write_file(dir / "password", kPassword);
    const RunResult later = run({OSSLSIGNCODE_PROGRAM, "sign", "-pkcs12", (dir_ / "signer/signer.p12").string(),
                                 "-readpass", (dir / "password").string(), "-h", "sha256", "-in",
                                 (dir / "plain/App.exe").string(), "-out", (dir / "later/App.exe").string()});
    ASSERT_EQ(later.exit_code, 0) << later.out << later.err;

    const std::string plain = (dir / "plain/App.exe").string();
    EXPECT_EQ(resources::locate_payload(read_file(plain)).section.empty(), appended);
    for (const char* folder : {"signed", "later"}) {
      SCOPED_TRACE(folder);
      const fs::path executable = dir / folder / "App.exe";
      const RunResult verified = osslsigncode_verify(executable);
      EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;

      for (const char* command : {"list", "verify"}) {
        const RunResult a = run_tool({command, plain}), b = run_tool({command, executable.string()});
        EXPECT_EQ(b.exit_code, 0) << command << ": " << b.out << b.err;
        EXPECT_EQ(b.out, a.out) << command;
        EXPECT_EQ(b.err, a.err) << command;
      }
      const fs::path extracted = dir / "extracted" / folder;
      ASSERT_EQ(run_tool({"extract", executable.string(), extracted.string()}).exit_code, 0);
      for (const char* entry : {"app.dll", "readme.txt"}) {
        EXPECT_EQ(read_file(extracted / entry), read_file(dir_ / "tree" / (entry == std::string("app.dll") ? "" : "data") / entry));
      }

      const RunResult unsigned_info = run_tool({"info", plain}), signed_info = run_tool({"info", executable.string()});
      ASSERT_EQ(signed_info.exit_code, 0) << signed_info.out << signed_info.err;
      EXPECT_EQ(info_without_signature(signed_info.out), info_without_signature(unsigned_info.out));
      EXPECT_EQ(info_line(unsigned_info.out, "certificate table"), "none (not signed)");
      EXPECT_EQ(info_line(signed_info.out, "signer"), kSigner);
      EXPECT_NE(info_line(signed_info.out, "checksum").find("(correct)"), std::string::npos) << signed_info.out;

      const std::string bytes = read_file(executable);
      const resources::PayloadLocation payload = resources::locate_payload(bytes);
      const resources::PeFieldOffsets offsets = resources::pe_field_offsets(bytes);
      EXPECT_GE(offsets.certificate_table_offset, payload.offset + 3 + payload.declared_length)
          << "the certificate table follows the payload";
      EXPECT_EQ(std::uint64_t{offsets.certificate_table_offset} + offsets.certificate_table_size, bytes.size());
    }

    // One changed byte of the payload breaks the signature: the payload lies inside what it covers.
    std::string bytes = read_file(dir / "signed/App.exe");
    const resources::PayloadLocation payload = resources::locate_payload(bytes);
    bytes[payload.offset + payload.declared_length / 2] ^= 0x01;
    write_file(dir / "tampered/App.exe", bytes);
    const RunResult tampered = osslsigncode_verify(dir / "tampered/App.exe");
    EXPECT_NE(tampered.exit_code, 0) << tampered.out;
  }
}

// The certificate table's offset and size are 32-bit fields: an executable that would end
// too close to 4 GiB is refused for signing before anything is written, and one built
// unsigned gets a note that says so. The payload is a sparse file of 4 GiB, so the disk
// holds almost nothing; the unsigned build goes to a small disk that it fills, after the note.
TEST_F(Signing, AnExecutableNear4GiBIsRefusedForSigningBeforeAnythingIsWritten) {
  const fs::path sparse = dir_ / "sparse.wuz";
  write_file(sparse, "WUZ");
  fs::resize_file(sparse, std::uint64_t{4} << 30);
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "tmp");
  const RunResult refused = run_tool({"build", "--payload", sparse.string(), "-o", (dir_ / "out/Big.exe").string(),
                                      "--kit", VORNIX_TEST_KIT_DIR, "--sign", (dir_ / "signer/signer.p12").string(),
                                      "--sign-password-env", kPasswordVariable},
                                     {{}, {{kPasswordVariable, kPassword}, {"TMPDIR", (dir_ / "tmp").string()}}});
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  EXPECT_NE(refused.err.find((dir_ / "out/Big.exe").string() + ": cannot be signed: the executable would have "),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("a signature needs it to end at least 1 MiB below 4 GiB (the certificate table's "
                             "offset and size are 32-bit fields); build it without --sign"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "out")) << "nothing written at the output";
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "nor in the work folder";

  const fs::path small_disk = dir_ / "small-disk";
  fs::create_directories(small_disk);
  if (run({"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "vornix_small_disk", small_disk.string()}).exit_code != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root and mount; the unsigned build's note is not checked";
  }
  const RunResult noted = run_tool({"build", "--payload", sparse.string(), "-o", (small_disk / "Big.exe").string(),
                                    "--kit", VORNIX_TEST_KIT_DIR});
  EXPECT_EQ(run({"/bin/umount", small_disk.string()}).exit_code, 0);
  EXPECT_EQ(noted.exit_code, 2) << "the small disk is full";
  const std::string note = "note: " + (small_disk / "Big.exe").string() + " cannot be signed: it has ";
  EXPECT_NE(noted.err.find(note), std::string::npos) << noted.err;
}

TEST_F(Signing, AConsoleLauncherIsSignedAfterItsHeaderChanges) {
  const RunResult result = build(dir_ / "Console.exe", [&] {
    std::vector<std::string> options = sign_options();
    options.push_back("--console");
    return options;
  }());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(resources::read_pe_image(read_file(dir_ / "Console.exe")).subsystem, 3);
  const RunResult verified = osslsigncode_verify(dir_ / "Console.exe");
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

TEST_F(Signing, EveryFailureIsClearAndLeavesTheOutputAsItWas) {
  write_file(dir_ / "garbage.p12", "not a PKCS#12 file");
  fs::create_directories(dir_ / "no-tools");
  fs::create_directories(dir_ / "tmp");
  const std::string p12 = (dir_ / "signer/signer.p12").string();
  const struct {
    const char* label;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> environment;
    int exit_code;
    std::string expected;  // a fragment of standard error
  } cases[] = {
      {"wrong password", {"--sign", p12, "--sign-password-env", "OTHER_PASSWORD"}, {{"OTHER_PASSWORD", "wrong"}},
       2, "osslsigncode failed while signing the executable"},
      {"no password", {"--sign", p12}, {}, 2, "osslsigncode failed while signing the executable"},
      {"not a PKCS#12 file", {"--sign", (dir_ / "garbage.p12").string()}, {}, 2,
       "osslsigncode failed while signing the executable"},
      {"missing file", {"--sign", (dir_ / "missing.p12").string()}, {}, 2,
       (dir_ / "missing.p12").string() + ": cannot be read"},
      {"no signing tool", sign_options(), {{"PATH", (dir_ / "no-tools").string()}}, 2,
       "--sign needs osslsigncode on the PATH"},
      {"unset variable", {"--sign", p12, "--sign-password-env", "VORNIX_NO_SUCH_VARIABLE"}, {}, 1,
       "no variable 'VORNIX_NO_SUCH_VARIABLE'"},
      {"timestamp without --sign", {"--sign-timestamp", "stamp-service"}, {}, 1,
       "--sign-timestamp applies only with --sign"},
      {"a value for --console", {"--console=yes"}, {}, 1, "'--console' takes no value"},
  };
  write_file(dir_ / "out/App.exe", "the previous build");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto environment = c.environment;
    environment.emplace_back("TMPDIR", (dir_ / "tmp").string());
    const RunResult result = build(dir_ / "out/App.exe", c.options, environment);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(kPassword), std::string::npos) << "the password is never shown";
    EXPECT_EQ(read_file(dir_ / "out/App.exe"), "the previous build");
    EXPECT_EQ(files_in(dir_ / "out").size(), 1u) << "no partial file beside the output";
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work folder, password file and all, is gone";
  }
}

TEST_F(Signing, ADamagedSignatureIsReportedAndTheRestStillReads) {
  ASSERT_EQ(build(dir_ / "App.exe", sign_options()).exit_code, 0);
  const std::string signed_bytes = read_file(dir_ / "App.exe");
  const resources::PeFieldOffsets fields = resources::pe_field_offsets(signed_bytes);
  const std::size_t table = fields.certificate_table_offset;
  ASSERT_EQ(resources::read_signature(signed_bytes).signer, kSigner);

  // The certificate table's directory entry (offset, size) lies 80 bytes after the CheckSum.
  const std::size_t directory = fields.checksum + 80;
  const struct {
    const char* label;
    std::size_t at;
    std::uint32_t value;
    int bytes;
    int exit_code;
    std::string expected;  // a fragment of info's output
  } cases[] = {
      {"another certificate type", table + 6, 1, 2, 0,
       "signer:              unknown: the first certificate is of type 1, not PKCS#7 SignedData"},
      {"the signature cut short", table, 8 + 40, 4, 0, "signer:              unknown: "},
      {"a table past the end of the file", directory + 4, 0x7FFFFFF0u, 4, 2, "runs past the end of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = signed_bytes;
    for (int i = 0; i < c.bytes; ++i) bytes[c.at + i] = static_cast<char>(c.value >> (8 * i));
    write_file(dir_ / "damaged.exe", bytes);
    const RunResult info = run_tool({"info", (dir_ / "damaged.exe").string()});
    EXPECT_EQ(info.exit_code, c.exit_code) << info.err;
    EXPECT_NE((info.out + info.err).find(c.expected), std::string::npos) << info.out << info.err;
    EXPECT_EQ(run_tool({"list", (dir_ / "damaged.exe").string()}).exit_code, 0) << "the payload still reads";
  }

  // Any single byte of the certificate table changed: the walk stops with a problem or reads a
  // subject, and never reads outside the table.
  for (std::size_t at = table; at < signed_bytes.size(); ++at) {
    for (const char value : {'\x00', '\xFF', '\x80'}) {
      std::string bytes = signed_bytes;
      bytes[at] = value;
      const resources::SignatureInfo info = resources::read_signature(bytes);
      ASSERT_TRUE(info.present);
      ASSERT_NE(info.signer.empty(), info.problem.empty()) << "byte " << at;
    }
  }
}

// A stand-in for osslsigncode that records how it was called: its arguments, and the
// password file's content, type and path; then it copies -in to -out.
const char* const kRecordingTool = R"(#!/bin/sh
record="$(dirname "$0")/record"
printf '%s\n' "$@" > "$record/arguments"
while [ $# -gt 0 ]; do
  case "$1" in
    -readpass) cat "$2" > "$record/password"; stat -L -c %F "$2" > "$record/type"; printf '%s' "$2" > "$record/path"; shift ;;
    -in) input=$2; shift ;;
    -out) output=$2; shift ;;
  esac
  shift
done
cp "$input" "$output"
)";

TEST_F(Signing, ThePasswordReachesTheToolOnlyThroughAPipe) {
  write_file(dir_ / "bin/osslsigncode", kRecordingTool);
  fs::permissions(dir_ / "bin/osslsigncode", fs::perms::owner_all);
  fs::create_directories(dir_ / "bin/record");
  std::vector<std::string> options = sign_options();
  // Handed to the tool as it is; nothing is contacted here.
  options.insert(options.end(), {"--sign-timestamp", "time-stamp-service-argument", "--product", "Product Name"});
  const RunResult result = build(dir_ / "App.exe", options, {{"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"}});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const std::string arguments = read_file(dir_ / "bin/record/arguments");
  EXPECT_EQ(arguments.find(kPassword), std::string::npos) << arguments;
  for (const std::string expected : {"-pkcs12\n" + (dir_ / "signer/signer.p12").string() + "\n",
                                     std::string("-ts\ntime-stamp-service-argument\n"),
                                     std::string("-h\nsha256\n"), std::string("-n\nProduct Name\n")}) {
    EXPECT_NE(arguments.find(expected), std::string::npos) << expected << " in\n" << arguments;
  }
  EXPECT_EQ(read_file(dir_ / "bin/record/password"), kPassword);
  EXPECT_EQ(read_file(dir_ / "bin/record/type"), "fifo\n") << "a pipe, no file on any disk";
  EXPECT_EQ(read_file(dir_ / "bin/record/path"), "/dev/fd/3");
}

// A stand-in for osslsigncode that says it has started (with its process id) and then takes
// its time, as a slow time-stamp server would.
const char* const kSlowTool = R"(#!/bin/sh
echo $$ > "$(dirname "$0")/started.tmp"
mv "$(dirname "$0")/started.tmp" "$(dirname "$0")/started"
exec sleep 60
)";

TEST_F(Signing, AKilledBuildLeavesThePasswordInNoFile) {
  // SIGKILL (a CI time-out, the OOM killer) cannot be handled: whatever the build had
  // written stays. No file under the temporary folder may hold the password then.
  write_file(dir_ / "bin/osslsigncode", kSlowTool);
  fs::permissions(dir_ / "bin/osslsigncode", fs::perms::owner_all);
  fs::create_directories(dir_ / "tmp");
  std::vector<std::string> args = {VORNIX_ONEFILE_TOOL, "build", (dir_ / "tree/app.dll").string(), "-o",
                                   (dir_ / "App.exe").string(), "--kit", VORNIX_TEST_KIT_DIR};
  for (const std::string& option : sign_options()) args.push_back(option);
  const pid_t child = fork();
  if (child == 0) {
    setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    setenv(kPasswordVariable.c_str(), kPassword.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  bool started = false;
  for (int i = 0; i < 3000 && !started; ++i) {  // at most 30 s
    started = fs::exists(dir_ / "bin/started");
    if (!started) usleep(10000);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(started) << "the signing tool was never started";
  const pid_t tool = std::stoi(read_file(dir_ / "bin/started"));
  std::vector<std::string> holding;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_ / "tmp")) {
    if (entry.is_regular_file() && read_file(entry.path()).find(kPassword) != std::string::npos) {
      holding.push_back(entry.path().string());
    }
  }
  kill(tool, SIGKILL);
  EXPECT_TRUE(holding.empty()) << holding.front();
  EXPECT_FALSE(fs::is_empty(dir_ / "tmp")) << "the killed build's work folder stays, but holds no password";
}

}  // namespace
}  // namespace vornix::test
