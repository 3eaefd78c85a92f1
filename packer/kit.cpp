/*
 * Finds the folder of a launcher kit and turns its kit.txt into a LauncherKit whose image path has
 * been checked. default_kit_folder picks a folder by little more than the presence of kit.txt;
 * load_kit parses that file and looks for the image, so a folder that was picked can still be
 * refused on loading. Both report problems as input Failures, and neither keeps state between
 * calls.
 */
#include "packer/kit.h"

#include <cstdlib>
#include <sstream>
#include <map>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "packer/command_support.h"
#include "packer/file_access.h"
#include "packer/text.h"
#include "resources/failure.h"

#ifndef VORNIX_CONFIGURED_KIT_DIR
#define VORNIX_CONFIGURED_KIT_DIR ""
#endif

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKitFile = "kit.txt";

// This program's own file, or an empty path where the system does not say.
fs::path own_executable() {
  std::error_code ec;
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A result equal to the buffer size means the path was cut off, so it counts as unknown just
  // like 0.
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return fs::path(buffer);
#else
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
#endif
}

// The environment variable as a path, or an empty path when it is not set or empty. On
// Windows read wide: the narrow environment is in the ANSI code page.
fs::path environment_path(const char* name) {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(fs::u8path(name).c_str());
  return value != nullptr ? fs::path(value) : fs::path();
#else
  const char* value = std::getenv(name);
  return value != nullptr ? fs::u8path(value) : fs::path();
#endif
}

}  // namespace

LauncherKit load_kit(const fs::path& folder) {
  const fs::path file = folder / kKitFile;
  std::error_code ec;
  if (!fs::exists(files::status(file, ec))) {
    throw Failure(Failure::input, display_path(file) +
                      ": cannot be read; is this a launcher kit? (build the Windows side, or "
                      "give --kit DIR)");
  }
  std::istringstream in(read_whole_file(file));
  std::map<std::string, std::string> values;
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    // getline drops only the '\n', so a file with CRLF line ends would otherwise leave '\r' at the
    // end of the image name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      throw Failure(Failure::input, display_path(file), "line " + std::to_string(line_number) +
                        " is not key=value");
    }
    // Only the first '=' splits: "image=a=b.exe" gives the value "a=b.exe". Spaces are kept, so
    // "image =x" sets the key "image " and not "image"; a repeated key takes its last value.
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  const auto required = [&](const char* key) {
    const auto found = values.find(key);
    // An empty value counts as missing; otherwise the image path would be the folder itself.
    if (found == values.end() || found->second.empty()) {
      throw Failure(Failure::input, display_path(file), std::string("has no ") + key + "=");
    }
    return found->second;
  };
  const auto existing = [&](const char* key, const fs::path& path) {
    if (!files::is_regular_file(path)) {
      throw Failure(Failure::input, display_path(file), key + std::string(" names ") + display_path(path) +
                        ", which does not exist");
    }
    return path;
  };

  LauncherKit kit;
  kit.folder = folder;
  kit.image = existing("image", folder / fs::u8path(required("image")));
  return kit;
}

fs::path default_kit_folder() {
  std::vector<fs::path> candidates;
  if (const fs::path variable = environment_path("VORNIX_ONEFILE_KIT"); !variable.empty()) {
    // Returned without a look for kit.txt, so a wrong setting fails in load_kit instead of
    // silently falling back to another kit.
    return variable;
  }
  const fs::path self = own_executable();
  if (!self.empty()) {
    // For /usr/bin/tool this gives /usr/share/vornix-onefile/kit, and the next line /usr/bin/kit.
    candidates.push_back(self.parent_path().parent_path() / "share" / "vornix-onefile" / "kit");
    candidates.push_back(self.parent_path() / "kit");
  }
  // An empty path is not added: joined with kit.txt it would mean the current folder.
  if (*VORNIX_CONFIGURED_KIT_DIR != '\0') candidates.push_back(fs::u8path(VORNIX_CONFIGURED_KIT_DIR));

  std::string looked;
  for (const fs::path& candidate : candidates) {
    if (files::is_regular_file(candidate / kKitFile)) return candidate;
    looked += (looked.empty() ? "" : ", ") + display_path(candidate);
  }
  throw Failure(Failure::input, "no launcher kit found (looked in " + (looked.empty() ? "no folder" : looked) +
                    "): give --kit DIR or set VORNIX_ONEFILE_KIT");
}

}  // namespace vornix::packer
