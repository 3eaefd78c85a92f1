// Unpacking a payload into a folder on this machine, the way the launcher unpacks it on
// Windows, without ever writing outside that folder.
#ifndef VORNIX_PACKER_EXTRACTOR_H
#define VORNIX_PACKER_EXTRACTOR_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/container_inspection.h"
#include "packer/payload_source.h"

namespace vornix::packer {

struct ExtractOutcome {
  PayloadReport report;  // a defect here means nothing was written
  // One line per refused record ("record 3 '..\x.txt': name has ..."), the first
  // kListedLines of them; any refusal means nothing was written.
  std::vector<std::string> refusals;
  std::uint64_t refused = 0;  // all of them
  // Records that replace an earlier record's file, as they do when the launcher runs; the
  // first kListedLines of them.
  std::vector<std::string> replacements;
  std::uint64_t replacing = 0;  // all of them
  // Lines kept of each kind: a hostile payload can hold millions of records.
  static constexpr std::size_t kListedLines = 100;
  std::uint64_t files_written = 0;  // files on disk at the end
  std::uint64_t bytes_written = 0;  // their bytes
};

// Reads the whole payload first, checking it as verify does and every name as pack's rules
// require (relative, no "." or "..", no drive, none of the characters Windows forbids, no
// device names, no file where another name needs a folder, case ignored); if the payload is
// sound and no name is refused, reads it again and writes each record at its name below
// `folder`, with '\' as the separator. Names are matched case-insensitively, as on Windows:
// a record whose name equals an earlier one's, case ignored, replaces that file, and folders
// keep the spelling of the first name that needed them.
//
// `folder` must not exist or be empty; it is created. Throws an input Failure when it holds
// something, or when a file cannot be written (the files written so far stay).
ExtractOutcome extract_payload(const PayloadSource& source, const std::filesystem::path& folder);

}  // namespace vornix::packer

#endif
