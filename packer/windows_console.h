// The packer's command line and console on Windows: arguments from the wide command line,
// and UTF-8 text shown correctly in a console whatever its code page.
#ifndef VORNIX_PACKER_WINDOWS_CONSOLE_H
#define VORNIX_PACKER_WINDOWS_CONSOLE_H
#ifdef _WIN32

#include <windows.h>

#include <streambuf>
#include <string>
#include <vector>

namespace vornix::packer {

// The arguments after the program name, as UTF-8. Taken from the wide command line: the
// narrow argv of the C runtime is in the ANSI code page and loses what it cannot show.
std::vector<std::string> utf8_command_line_arguments();

// Whether the standard handle (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) is a console. The C
// runtime's isatty is also true for the NUL device, where no one sees a progress line.
bool is_console(DWORD standard_handle);

// Writes UTF-8 text to a console as UTF-16 (WriteConsoleW), so names outside the console's
// code page are shown as they are. Install it only where is_console holds; redirected
// output stays UTF-8 bytes.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(DWORD standard_handle);
  ~ConsoleBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  HANDLE console_;
  std::string pending_;  // UTF-8 not written yet; may end inside a sequence
};

}  // namespace vornix::packer

#endif
#endif
