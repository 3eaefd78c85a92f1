// The progress line that `pack` keeps on standard error while it compresses.
#ifndef VORNIX_PACKER_PROGRESS_H
#define VORNIX_PACKER_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <ostream>

namespace vornix::packer {

// Shows "packing: F of N files, X of Y MB (P%)" on one line, rewritten in place with a
// carriage return, and wipes it at the end. Does nothing unless `enabled` (the caller passes
// whether the stream is a terminal, so that logs and pipes stay clean).
class ProgressLine {
 public:
  ProgressLine(std::ostream& stream, bool enabled, std::uint64_t total_files,
               std::uint64_t total_bytes);
  ~ProgressLine();

  // Reports the position; redraws at most every kRedrawInterval (and at once the first time).
  void update(std::uint64_t files_done, std::uint64_t bytes_done);
  // Wipes the line. Further updates are ignored.
  void finish();

 private:
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  std::ostream& stream_;
  bool enabled_;
  bool drawn_ = false;
  std::uint64_t total_files_;
  std::uint64_t total_bytes_;
  std::size_t width_ = 0;  // length of the line on screen, to wipe it
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace vornix::packer

#endif
