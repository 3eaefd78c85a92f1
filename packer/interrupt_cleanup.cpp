#include "packer/file_access.h"
#include "packer/interrupt_cleanup.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

struct Entry {
  fs::path path;
  TemporaryPath::Kind kind;
};

// Entries are only ever paths that this run created itself, so removing a folder's tree is
// safe; the lock keeps an interruption from racing a rename into place.
// Never destroyed: a signal may arrive while the process is already tearing down.
std::mutex& registry_lock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::vector<Entry>& registry() {
  static std::vector<Entry>* const entries = new std::vector<Entry>;
  return *entries;
}

void remove_entry(const Entry& entry) {
  std::error_code ignored;
  if (entry.kind == TemporaryPath::Kind::folder) {
    files::remove_all(entry.path, ignored);
  } else {
    files::remove(entry.path, ignored);
  }
}

void forget(const fs::path& path) {
  std::vector<Entry>& entries = registry();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.path == path; }),
                entries.end());
}

// Removes everything registered and ends the process; the lock is never given back.
[[noreturn]] void clean_up_and_exit(int status) {
  registry_lock().lock();
  for (const Entry& entry : registry()) remove_entry(entry);
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(status));
#else
  _exit(status);
#endif
}

#ifdef _WIN32

BOOL WINAPI on_console_event(DWORD event) {
  // The handler runs on a thread of its own, so it may take the lock and remove files.
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      clean_up_and_exit(130);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      clean_up_and_exit(143);
    default:
      return FALSE;
  }
}

#else

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  // A closed terminal (SIGHUP) and Ctrl+\ (SIGQUIT) end a run as surely as SIGINT and SIGTERM.
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGTERM);
  return set;
}

#endif

}  // namespace

void install_interrupt_cleanup() {
#ifdef _WIN32
  SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  // Held back here, inherited by every later thread (zstd's workers among them), and taken by
  // one watcher that can do ordinary work: a signal handler could not remove a folder tree.
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    clean_up_and_exit(128 + signal_number);
  }).detach();
#endif
}

void release_interrupt_signals_in_child() {
#ifndef _WIN32
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

TemporaryPath::TemporaryPath(fs::path path, Kind kind) : path_(std::move(path)), kind_(kind) {
  std::lock_guard<std::mutex> hold(registry_lock());
  registry().push_back({path_, kind_});
  registered_ = true;
}

TemporaryPath::~TemporaryPath() {
  if (!registered_) return;
  std::lock_guard<std::mutex> hold(registry_lock());
  remove_entry({path_, kind_});
  forget(path_);
}

void TemporaryPath::move_into_place(const fs::path& target, std::error_code& ec) {
  std::lock_guard<std::mutex> hold(registry_lock());
  files::rename(path_, target, ec);
  if (ec) return;
  forget(path_);
  registered_ = false;
}

}  // namespace vornix::packer
