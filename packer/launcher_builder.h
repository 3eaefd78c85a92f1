// Linking a launcher executable from a payload file, the build settings and a launcher kit.
#ifndef VORNIX_PACKER_LAUNCHER_BUILDER_H
#define VORNIX_PACKER_LAUNCHER_BUILDER_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "packer/finishing.h"
#include "packer/kit.h"
#include "resources/executable_settings.h"

namespace vornix::packer {

// A new folder under the system's temporary folder, removed with everything in it.
class WorkFolder {
 public:
  WorkFolder();  // throws PackFailure when no folder can be made
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct LauncherBuild {
  std::filesystem::path payload;  // "WUZ" and the compressed stream, from any tool
  // Bytes after the magic that the launcher may read; default: the rest of the payload file.
  std::optional<std::uint64_t> declared_length;
  resources::ExecutableSettings settings;  // file_name is the output's
  std::string icon;                        // an .ico file's bytes
  LauncherKit kit;
  std::filesystem::path output;
  bool console = false;  // console subsystem instead of GUI
  struct Signing {
    std::filesystem::path tool;  // from find_signing_tool
    SigningRequest request;
  };
  std::optional<Signing> signing;
};

// Writes, in `work` (an empty folder), the payload's assembler source from the kit's template,
// the C file of the build settings (the strings behind {COMPANY}, {PRODUCT} and {VERSION}),
// the resource script with the icon and the manifest; compiles the resources with windres
// and links everything with the kit's compiler and link options. Every tool runs inside
// `work` on bare file names, so neither that folder's path nor the output's reaches the
// image: equal inputs give equal bytes. A console build then gets its subsystem changed, and
// a signed one its signature. The executable is copied beside `output` under a temporary
// name and renamed over it, so a failure never leaves a partial file at `output`.
//
// Throws ResourceError for settings or an icon that cannot be used, PackFailure for a file
// that cannot be read or written and for a tool that fails (with the tool's output).
void build_launcher(const LauncherBuild& build, const std::filesystem::path& work);

}  // namespace vornix::packer

#endif
