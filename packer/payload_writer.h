// Writing a payload file: "WUZ" and one Zstandard frame of the container.
#ifndef VORNIX_PACKER_PAYLOAD_WRITER_H
#define VORNIX_PACKER_PAYLOAD_WRITER_H

#include <cstdint>
#include <filesystem>

#include "packer/inputs.h"
#include "packer/progress.h"
#include "resources/failure.h"

namespace vornix::packer {

struct CompressionSettings {
  // The default: level 18's 3-byte matches with a match search of 2^3 rather than 2^6
  // candidates. On the benchmark tree it packs as fast on two cores as zlib level 9 file by
  // file, for 0.54 times its bytes; plain level 18 costs half as much again (pack --help).
  int level = 18;
  int search_log = 3;   // zstd's search depth as 2^N; 0 keeps the level's own
  int window_log = 24;  // the launcher decodes windows up to 2^PAYLOAD_MAX_WINDOW_LOG
  int threads = 1;      // zstd workers, at least 1: the frame is the same for any count
};

// zstd's bounds for the settings, as this build of the library reports them.
int max_compression_level();
int max_worker_threads();
constexpr int kMinWindowLog = 10;

struct PackResult {
  std::uint64_t container_bytes = 0;
  std::uint64_t payload_bytes = 0;  // magic and frame
};

// The temporary file beside `output` that a writer fills and then renames over `output`, so
// that no partial output is ever seen at its name. Throws an input Failure when `output` is a
// folder or its folder does not exist.
std::filesystem::path partial_output_path(const std::filesystem::path& output);

// Streams the plan's files through the compressor into `output`, by way of a temporary file
// beside it that is renamed over `output` once complete. The frame has a content checksum and
// the exact content size; no time stamp or machine detail enters it, so equal plans and
// settings give equal bytes. On any failure the temporary file is removed, `output` is left as
// it was, and an input Failure is thrown; a file whose size changed since `plan_pack` is a failure.
PackResult write_payload(const PackPlan& plan, const std::filesystem::path& output,
                         const CompressionSettings& settings, ProgressLine& progress);

}  // namespace vornix::packer

#endif
