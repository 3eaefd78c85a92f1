// vornix-onefile: the packer's command line. Everything but the arguments' encoding and the
// console lives in the vornix_packer library.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "packer/windows_console.h"
#else
#include <unistd.h>
#endif

#include "packer/command_dispatch.h"
#include "packer/interrupt_cleanup.h"

int main(int argc, char** argv) {
  vornix::packer::install_interrupt_cleanup();
#ifdef _WIN32
  (void)argc, (void)argv;
  const std::vector<std::string> args = vornix::packer::utf8_command_line_arguments();
  const bool err_is_terminal = vornix::packer::is_console(STD_ERROR_HANDLE);
  // On a console, text goes out as UTF-16; redirected, it stays UTF-8.
  vornix::packer::ConsoleBuffer out_console(STD_OUTPUT_HANDLE), err_console(STD_ERROR_HANDLE);
  std::streambuf* const out_buffer = std::cout.rdbuf();
  std::streambuf* const err_buffer = std::cerr.rdbuf();
  if (vornix::packer::is_console(STD_OUTPUT_HANDLE)) std::cout.rdbuf(&out_console);
  if (err_is_terminal) std::cerr.rdbuf(&err_console);
#else
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool err_is_terminal = isatty(fileno(stderr)) != 0;
#endif
  vornix::packer::Console console{std::cout, std::cerr, err_is_terminal};
  const int status = vornix::packer::run_cli(args, console);
#ifdef _WIN32
  // The console buffers end with main; the streams outlive it.
  std::cout.flush();
  std::cout.rdbuf(out_buffer);
  std::cerr.rdbuf(err_buffer);
#endif
  return status;
}
