// The Windows packer's clean-up on a console event, in a process of its own: Wine 8 delivers
// no console control event to a handler (GenerateConsoleCtrlEvent reaches none), so the
// handler that the packer registers is taken at this probe's import slot of
// SetConsoleCtrlHandler and called on a thread of its own, as the system calls it.
//
//   interrupt_probe FOLDER EVENT
// makes FOLDER\payload.partial (a file) and FOLDER\work (a folder holding a file) as a run's
// temporary paths, then delivers EVENT (a number). The handler ends the process; a handler
// that declines prints "declined" and the run ends normally with status 0.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <thread>

#include "packer/interrupt_cleanup.h"
#include "tests/support/import_slot.h"

extern "C" decltype(&SetConsoleCtrlHandler) __imp_SetConsoleCtrlHandler;

namespace {

PHANDLER_ROUTINE registered = nullptr;

BOOL WINAPI record_handler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add) registered = handler;
  return TRUE;
}

void set_import_slot(decltype(&SetConsoleCtrlHandler) function) {
  vornix_test::set_import_slot(__imp_SetConsoleCtrlHandler, function);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 64;
  namespace packer = vornix::packer;
  const std::filesystem::path folder = argv[1];
  const DWORD event = std::wcstoul(argv[2], nullptr, 10);
  set_import_slot(record_handler);
  packer::install_interrupt_cleanup();
  if (registered == nullptr) return 65;

  std::ofstream(folder / "payload.partial") << "partial";
  const packer::TemporaryPath partial(folder / "payload.partial", packer::TemporaryPath::Kind::file);
  std::filesystem::create_directory(folder / "work");
  std::ofstream(folder / "work" / "payload.wuz") << "work";
  const packer::TemporaryPath work(folder / "work", packer::TemporaryPath::Kind::folder);

  BOOL handled = TRUE;
  std::thread([&] { handled = registered(event); }).join();
  if (!handled) std::puts("declined");
  return 0;
}
