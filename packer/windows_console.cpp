/*
 * Carries UTF-8 across the Windows console boundary: arguments come in from UTF-16, and stream
 * output goes out as UTF-16. The buffer collects characters in pending_ and writes them at line
 * ends, on a sync and on destruction. A sequence still missing bytes stays in pending_ for a later
 * write.
 */
#ifdef _WIN32
#include "packer/windows_console.h"

#include <shellapi.h>

namespace vornix::packer {

namespace {

std::string to_utf8(const wchar_t* wide) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminating null, which the string does not count in its size.
  std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
  return text;
}

// Bytes of `text` that end on a whole UTF-8 sequence: a sequence cut by a write call
// waits for its remaining bytes.
std::size_t complete_prefix(const std::string& text) {
  std::size_t end = text.size();
  // Three bytes back suffice, as an unfinished sequence has at most three of its four bytes.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // With E2 82 at the end, E2 is found at back 2 but needs 3 bytes, so both are held back.
    if (length > back) end = text.size() - back;
    break;
  }
  return end;
}

}  // namespace

std::vector<std::string> utf8_command_line_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

bool is_console(DWORD standard_handle) {
  DWORD mode = 0;
  // The call fails for a file or pipe, so redirected output answers false.
  return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

ConsoleBuffer::ConsoleBuffer(DWORD standard_handle) : console_(GetStdHandle(standard_handle)) {}

ConsoleBuffer::~ConsoleBuffer() { sync(); }

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  if (c == '\n' || c == '\r') sync();  // a progress line is redrawn at each carriage return
  return c;
}

int ConsoleBuffer::sync() {
  const std::size_t whole = complete_prefix(pending_);
  if (whole == 0) return 0;
  const int units = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), nullptr, 0);
  std::wstring text(units, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), text.data(), units);
  // Removed before the write, so text whose write fails is not sent again.
  pending_.erase(0, whole);
  DWORD written = 0;
  return WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ? 0 : -1;
}

}  // namespace vornix::packer
#endif
