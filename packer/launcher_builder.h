// A launcher executable from a payload, the build settings and the launcher kit's image.
#ifndef VORNIX_PACKER_LAUNCHER_BUILDER_H
#define VORNIX_PACKER_LAUNCHER_BUILDER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "packer/command_support.h"
#include "packer/finishing.h"
#include "packer/interrupt_cleanup.h"
#include "packer/kit.h"
#include "packer/run_location.h"
#include "resources/executable_settings.h"

namespace vornix::packer {

// A new folder under the system's temporary folder, removed with everything in it, also when
// the run is interrupted.
class WorkFolder {
 public:
  WorkFolder();  // throws an input Failure when no folder can be made
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<TemporaryPath> temporary_;
};

// Payloads of up to this many bytes lie in a read-only section of the image and are read in
// place; larger ones lie after the image's last section and are read from the file. Windows
// loads no image of 2 GiB or more (SizeOfImage below 0x80000000; tools that embed data in an
// image report 1.2 GB starting and 2.14 GB not), and both of a launcher's processes map the
// whole image: 1 GiB keeps a wide margin below that limit and still covers nearly every
// application in its fastest form.
inline constexpr std::uint64_t kPayloadPlacementThreshold = std::uint64_t{1} << 30;

// An Authenticode signature's certificate table goes at the end of the file, and its offset
// and size are 32-bit fields: an executable is signed only when it ends at least 1 MiB (room
// for the table) below 4 GiB.
inline constexpr std::uint64_t kLargestSignableExecutable = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 20);

struct LauncherBuild {
  std::filesystem::path payload;  // "WUZ" and the compressed stream, from any tool
  // Bytes after the magic that the launcher may read; default: the rest of the payload file.
  std::optional<std::uint64_t> declared_length;
  resources::ExecutableSettings settings;  // file_name is the output's
  std::string icon;                        // an .ico file's bytes
  RunLocation run_location;                // where the launcher unpacks and runs the payload
  LauncherKit kit;
  std::filesystem::path output;
  bool console = false;  // console subsystem instead of GUI
  bool error_dialog = false;  // failures that no standard stream shows go to a message box
  struct Signing {
    std::filesystem::path tool;  // from find_signing_tool
    SigningRequest request;
  };
  std::optional<Signing> signing;
  // Tests lower it to run the placement after the image on small payloads.
  std::uint64_t payload_placement_threshold = kPayloadPlacementThreshold;
  // Where an unsigned executable too large to be signed is noted, before it is written.
  Console* console_for_notes = nullptr;
};

// Makes the launcher from the kit's image, as a transformation of bytes that starts no
// program: fills the image's settings block (company, product, version: what {COMPANY},
// {PRODUCT} and {VERSION} expand to); adds the payload's header (marker and declared length)
// and the payload file, as a read-only section ".payload" up to the placement threshold, or
// else after the last section, outside the image, and points the image's payload locator at
// it; adds the resource section (icon group, manifest, version block); then sets the
// resource directory, SizeOfImage, SizeOfInitializedData and the CheckSum. Nothing of the paths involved reaches the image: equal inputs give equal bytes.
// A console build then gets its subsystem changed, and a signed one its signature: the
// signing tool (the only program that `build` may start) works on files in `work`, an empty
// folder. The executable is written beside `output` under a temporary name and renamed over
// it, so a failure never leaves a partial file at `output`. The payload file is copied into
// the executable in pieces as it is written, so memory does not grow with its size.
//
// Throws a usage Failure for settings that cannot be used, an input Failure for a file
// that cannot be read or written, for a kit image that is not a launcher image (or one too
// old to read a payload after its image, when the payload must go there), for a signed
// executable larger than kLargestSignableExecutable (before anything is written; an unsigned
// one gets a note instead) and for a signing tool that fails (with its output).
void build_launcher(const LauncherBuild& build, const std::filesystem::path& work);

}  // namespace vornix::packer

#endif
