// vornix-onefile: the packer's command line. Everything but the arguments' encoding lives in
// the vornix_packer library.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>  // before shellapi.h, which needs its declarations
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include "packer/cli.h"
#include "packer/interrupt_cleanup.h"

int main(int argc, char** argv) {
  vornix::packer::install_interrupt_cleanup();
  std::vector<std::string> args;
#ifdef _WIN32
  // The narrow argv is in the ANSI code page; take the wide command line and pass UTF-8 on.
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1)
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
    args.push_back(arg);
  }
  LocalFree(wide);
  const bool err_is_terminal = _isatty(_fileno(stderr)) != 0;
#else
  args.assign(argv + 1, argv + argc);
  const bool err_is_terminal = isatty(fileno(stderr)) != 0;
#endif
  (void)argc;
  vornix::packer::Console console{std::cout, std::cerr, err_is_terminal};
  return vornix::packer::run_cli(args, console);
}
