// Temporary files and folders that a run makes on its way to the output (the partial output
// beside it, build's work folder). They are removed when the run ends normally, and also when
// it is interrupted: SIGHUP, SIGINT, SIGQUIT or SIGTERM on POSIX (exit status 128 + the
// signal's number: 129, 130, 131, 143), Ctrl+C, Ctrl+Break or a closing console on Windows
// (130 for the first two, 143 otherwise).
#ifndef VORNIX_PACKER_INTERRUPT_CLEANUP_H
#define VORNIX_PACKER_INTERRUPT_CLEANUP_H

#include <filesystem>
#include <system_error>

namespace vornix::packer {

// Takes over SIGHUP, SIGINT, SIGQUIT and SIGTERM (or the console's control events). Call once, at the start of
// main, before any thread is started.
void install_interrupt_cleanup();

// On POSIX, the signals above are held back in every thread so that one watcher thread can
// handle them; a child process must let them through again before it runs another program.
void release_interrupt_signals_in_child();

// A file or folder that this run has just created and alone uses. It is removed (a folder
// with everything in it) when the object is destroyed or the run is interrupted, unless it
// was moved into place or released first.
class TemporaryPath {
 public:
  enum class Kind { file, folder };
  TemporaryPath(std::filesystem::path path, Kind kind);
  ~TemporaryPath();
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Renames the file to `target`; done, it is no longer temporary. An interruption sees the
  // file either still temporary or already in place, never half-way.
  void move_into_place(const std::filesystem::path& target, std::error_code& ec);

 private:
  std::filesystem::path path_;
  Kind kind_;
  bool registered_ = false;
};

}  // namespace vornix::packer

#endif
