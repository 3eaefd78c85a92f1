// The parent splits its own command line without the shell library; the system's parser,
// CommandLineToArgvW, is the reference it must match unit for unit: on command lines made
// from the shared quoting table, and on a bounded round of command lines drawn at random
// from the units that the rules turn on.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "argument_quoting_cases.h"
#include "launcher/command_line.h"
#include "process_runner.h"

namespace {

using Arguments = std::vector<std::wstring>;

Arguments system_split(const std::wstring& line) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  Arguments arguments;
  if (split == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(split[i]);
  LocalFree(split);
  // An empty line gives the program's path there, and an empty argument 0 here: the parent
  // puts its own path in that place either way.
  if (line.empty() && count == 1) arguments[0].clear();
  return arguments;
}

// With exactly the room that the header promises, so that a write past it shows.
Arguments launcher_split(const std::wstring& line) {
  std::vector<wchar_t> text(line.size() + 1, L'#');
  std::vector<wchar_t*> pointers(line.size() / 2 + 2, nullptr);
  int count = split_command_line(line.c_str(), text.data(), text.size(), pointers.data(), pointers.size());
  Arguments arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(pointers[i]);
  if (count < 0) arguments.push_back(L"(no room)");
  return arguments;
}

// Every unit that is not printable ASCII as \uXXXX, so that a failing line can be typed in again.
std::string visible(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != L'\\') {
      out += (char)unit;
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04X", (unsigned)unit);
      out += escape;
    }
  }
  return out;
}

std::string visible(const Arguments& arguments) {
  std::string out = std::to_string(arguments.size()) + ":";
  for (const auto& a : arguments) out += " [" + visible(a) + "]";
  return out;
}

// Each argument and each written form of the table, as the whole line (argument 0's
// rules), after a program (the other arguments' rules), against a program quoted to its
// last unit, after a tab, and glued to itself.
TEST(CommandLineSplit, MatchesTheSystemOnTheQuotingTable) {
  int lines = 0;
  for (const auto& c : vornix_test::kArgumentQuotingCases) {
    for (const std::wstring form : {c.argument, c.written}) {
      for (const std::wstring& line :
           {form, L"app.exe " + form + L" next", L"\"C:\\Program Files\\app.exe\"" + form, L"app.exe\t" + form,
            L" " + form, form + form + L"\t" + form}) {
        EXPECT_EQ(visible(launcher_split(line)), visible(system_split(line))) << "line: " << visible(line);
        ++lines;
      }
    }
  }
  EXPECT_GE(lines, 100);
}

// The arguments that the table's written forms stand for come back from the launcher's split.
TEST(CommandLineSplit, GivesBackWhatTheTableWrote) {
  for (const auto& c : vornix_test::kArgumentQuotingCases) {
    SCOPED_TRACE(vornix_test::narrow(c.argument));
    Arguments split = launcher_split(std::wstring(L"app.exe ") + c.written + L" next");
    EXPECT_EQ(visible(split), visible(Arguments{L"app.exe", c.argument, L"next"}));
  }
}

// Lines drawn from a fixed seed over quotes, backslashes, blanks of every kind, letters,
// non-ASCII units and lone or paired surrogates, mostly short (where the rules meet) and
// some long; as many as 50,000 or 20 seconds' worth, whichever ends first.
TEST(CommandLineSplit, MatchesTheSystemOnRandomLines) {
  static const wchar_t kAlphabet[] = {
      L'"', L'"', L'"', L'"', L'\\', L'\\', L'\\', L'\\', L' ', L' ', L' ', L'\t', L'\t', L'\n', L'\v',
      L'\r', L'\f', L'a', L'b', L'.', 0x00A0, 0x0085, 0x3000, 0x2028, 0x00E9, 0x65E5, 0xD83D, 0xDE00, 0xFFFF, L'/'};
  const std::uint32_t seed = 0x5EED1913;
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> unit(0, sizeof kAlphabet / sizeof *kAlphabet - 1);
  std::uniform_int_distribution<int> short_length(0, 24), long_length(0, 600), kind(0, 9);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int lines = 0, failures = 0;
  for (; lines < 50000 && std::chrono::steady_clock::now() < deadline; ++lines) {
    const int length = kind(random) == 0 ? long_length(random) : short_length(random);
    std::wstring line;
    for (int i = 0; i < length; ++i) line += kAlphabet[unit(random)];
    const std::string ours = visible(launcher_split(line)), system = visible(system_split(line));
    if (ours != system && ++failures <= 10) {
      ADD_FAILURE() << "line " << lines << ": " << visible(line) << "\n  ours:   " << ours << "\n  system: " << system;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << lines << " lines (seed " << seed << ")";
  EXPECT_GE(lines, 5000) << "too few lines to mean anything";
  printf("%d random lines compared (seed %u)\n", lines, (unsigned)seed);
}

}  // namespace
