/*
 * Finishes a linked executable in two independent steps: switching the image to the console
 * subsystem in memory, and signing a file with an external tool. The signing path starts with a
 * search of the PATH that prefers osslsigncode, with signtool as a fallback on Windows. The tool's
 * file name then decides the command line, how the output comes about and whether a password can
 * be used. Problems found here are thrown as input Failures.
 */
#include "packer/finishing.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "packer/file_access.h"
#include "packer/text.h"
#include "packer/tool_process.h"
#include "resources/failure.h"
#include "resources/pe_image.h"

#ifdef _WIN32
#include "packer/secret_pipe.h"
#else
#include <unistd.h>
#endif

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kConsoleSubsystem = 3;
constexpr const char* kSigningLog = "signing-output.txt";

// Writes the low `bytes` bytes of `value`, lowest first: 3 over two bytes becomes 03 00. Nothing
// checks the range, so `at + bytes` must lie within the image.
void put_le(std::vector<unsigned char>& image, std::uint64_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

#ifdef _WIN32
constexpr char kPathSeparator = ';';
constexpr const char* kProgramSuffix = ".exe";
bool is_program(const fs::path& path) { return files::is_regular_file(path); }
#else
constexpr char kPathSeparator = ':';
constexpr const char* kProgramSuffix = "";
// The regular-file test is needed because folders usually carry the execute bit too.
bool is_program(const fs::path& path) {
  return files::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}
#endif

// The first folder holding a match wins, as in a shell; an unset PATH counts as an empty one.
std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const std::size_t end = std::min(folders.find(kPathSeparator), folders.size());
    const std::string_view folder = folders.substr(0, end);
    // Both minimums handle the last entry, which has no separator: "/a:/b" leaves "/b" after the
    // first round, then nothing, which ends the loop.
    folders.remove_prefix(std::min(end + 1, folders.size()));
    if (folder.empty()) continue;
    const fs::path candidate = fs::u8path(std::string(folder)) / (name + kProgramSuffix);
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

// Compares the stem in lower case, so "SignTool.EXE" matches as well. The cast to unsigned char
// matters because tolower is undefined for negative values.
bool is_signtool(const fs::path& tool) {
  std::string name = tool.stem().u8string();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "signtool";
}

}  // namespace

void make_console_program(std::vector<unsigned char>& image) {
  resources::PeFieldOffsets offsets;
  try {
    offsets = resources::pe_field_offsets(
        std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  } catch (const Failure& error) {
    // Only input failures gain the added context; other kinds pass through unchanged.
    if (error.kind() != Failure::input) throw;
    throw Failure(Failure::input, std::string("the linked launcher cannot be made a console program: ") + error.what());
  }
  put_le(image, offsets.subsystem, kConsoleSubsystem, 2);
  // Must follow the subsystem write, since the checksum covers those bytes.
  put_le(image, offsets.checksum, resources::compute_pe_checksum(image), 4);
}

fs::path find_signing_tool() {
  if (const std::optional<fs::path> tool = on_path("osslsigncode")) return *tool;
#ifdef _WIN32
  if (const std::optional<fs::path> tool = on_path("signtool")) return *tool;
  throw Failure(Failure::input, "--sign needs osslsigncode or signtool on the PATH, and neither was found");
#else
  throw Failure(Failure::input, "--sign needs osslsigncode on the PATH, and it was not found (Debian and Ubuntu "
                    "have it as the package osslsigncode)");
#endif
}

void sign_executable(const fs::path& tool, const SigningRequest& request, const fs::path& input,
                     const fs::path& output, const fs::path& work) {
  std::vector<std::string> argv = {tool.u8string()};
  if (is_signtool(tool)) {
    // signtool takes a PKCS#12 password only on its command line, where every other process
    // can read it; it signs unprotected files only.
    if (!request.password.empty()) {
      throw Failure(Failure::input, "signtool accepts a PKCS#12 password only on its command line, where other "
                        "programs can read it: put osslsigncode on the PATH, or sign afterwards "
                        "(see the README's \"Signing\")");
    }
    // signtool signs a file in place, so the copy becomes the output and `input` stays unsigned.
    std::error_code ec;
    files::copy_file(input, output, ec);
    if (ec) throw Failure(Failure::input, display_path(output), "cannot be written: " + ec.message());
    argv.insert(argv.end(), {"sign", "/fd", "sha256", "/f", request.pkcs12.u8string(), "/d", request.description});
    if (!request.timestamp_url.empty()) argv.insert(argv.end(), {"/tr", request.timestamp_url, "/td", "sha256"});
    argv.push_back(output.u8string());
    run_tool_or_fail(argv, work, work / kSigningLog, "signing the executable");
    return;
  }
  // Through a pipe: no file ever holds the password, whatever ends this run.
#ifdef _WIN32
  const SecretPipe password(request.password);
  // `password` is a local object, so it outlives the tool's run below.
  const std::string password_path = password.name();
  const std::string* secret = nullptr;
#else
  const std::string password_path = kSecretPath;
  const std::string* secret = &request.password;
#endif
  argv.insert(argv.end(), {"sign", "-pkcs12", request.pkcs12.u8string(), "-readpass", password_path,
                           "-h", "sha256", "-n", request.description});
  if (!request.timestamp_url.empty()) argv.insert(argv.end(), {"-ts", request.timestamp_url});
  argv.insert(argv.end(), {"-in", input.u8string(), "-out", output.u8string()});
  run_tool_or_fail(argv, work, work / kSigningLog, "signing the executable", secret);
}

}  // namespace vornix::packer
