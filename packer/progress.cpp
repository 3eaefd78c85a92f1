/*
 * Draws a progress line over itself on a stream and blanks it at the end. The width of the last
 * text ties update and finish together, and the destructor calls finish, so the line also goes
 * when an exception unwinds.
 */
#include "packer/progress.h"

#include <cstdio>
#include <string>

namespace vornix::packer {

ProgressLine::ProgressLine(std::ostream& stream, bool enabled, std::uint64_t total_files,
                           std::uint64_t total_bytes)
    : stream_(stream), enabled_(enabled), total_files_(total_files), total_bytes_(total_bytes) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(std::uint64_t files_done, std::uint64_t bytes_done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // A position that falls within the interval is dropped, not drawn later, so the last one may
  // never appear.
  if (drawn_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  drawn_ = true;

  const double percent = total_bytes_ == 0 ? 100.0 : 100.0 * bytes_done / total_bytes_;
  char text[160];
  std::snprintf(text, sizeof text, "packing: %llu of %llu files, %.1f of %.1f MB (%.0f%%)",
                static_cast<unsigned long long>(files_done),
                static_cast<unsigned long long>(total_files_), bytes_done / 1e6, total_bytes_ / 1e6,
                percent);
  std::string line = text;
  const std::size_t length = line.size();
  // Spaces cover the tail of a longer previous text: 57 characters after 60 get 3. The width kept
  // is the unpadded 57.
  if (length < width_) line.append(width_ - length, ' ');
  width_ = length;
  stream_ << '\r' << line << std::flush;
}

void ProgressLine::finish() {
  if (!enabled_) return;
  // Makes a second call, such as the destructor's, do nothing.
  enabled_ = false;
  if (drawn_) stream_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
}

}  // namespace vornix::packer
