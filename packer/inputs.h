// Gathering what `pack` puts into a payload: the files, their names in the container and
// their order, and every reason to refuse them, before a byte is compressed.
#ifndef VORNIX_PACKER_INPUTS_H
#define VORNIX_PACKER_INPUTS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/system_files.h"

namespace vornix::packer {

struct PackEntry {
  std::filesystem::path source;  // the file whose bytes are packed
  std::u16string name;           // its name in the container, '\' between folders
  std::uint64_t size = 0;        // its size when it was gathered
  FileIdentity identity;         // the file it was then; reading checks that it still is
};

struct PackPlan {
  std::vector<PackEntry> entries;     // in container order, the application library first
  std::vector<std::string> problems;  // one line per refused input; the plan packs only if empty
  std::vector<std::string> warnings;  // things left out that the user may not expect
  // One line per output that writing would wrongly destroy: one that is an input (links
  // followed), one that is not a regular file, or one in an input folder that vornix-onefile
  // did not build; the plan packs only if empty.
  std::vector<std::string> output_clashes;

  // Bytes of the decompressed container: every record and the end marker.
  std::uint64_t container_size() const;
};

// Gathers the application library and the inputs (folders and single files).
//
// The application library must be a 64-bit x86-64 DLL that exports run_code; a problem
// names what it is instead.
//
// A folder contributes every file below it, named by its path relative to the folder; a
// single file is named by its file name. Symbolic links below a folder are followed when
// they lead inside that folder; links that lead outside it, nowhere, or back to a folder
// that contains them are refused. The application library is not taken twice when a folder
// holds it. An output that leads (links followed) to the application library or to an input
// file named on the command line is an output clash; so is an existing output that is not a
// regular file, and one whose folder entry or file lies in an input folder, unless it is a
// payload or launcher that vornix-onefile built (its magic or payload locator), which is then
// not taken. Order: the application
// library, then top-level files, then the files of each top-level folder together, with
// names compared case-insensitively component by component and exact units breaking ties.
// The file system's listing order never matters.
// Empty when `output` does not exist or is a regular file (links followed); otherwise why it is
// left as it is: writing it would replace a folder, a device, a named pipe or a socket.
std::string output_type_problem(const std::filesystem::path& output);

PackPlan plan_pack(const std::filesystem::path& application,
                   const std::vector<std::filesystem::path>& inputs,
                   const std::vector<std::filesystem::path>& outputs);

}  // namespace vornix::packer

#endif
