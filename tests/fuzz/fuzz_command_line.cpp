// Fuzz target: the parent's split of its own command line, built for the host from its C
// file (with 16-bit wchar_t, as on Windows). The input is the line's UTF-16LE units, up to
// the first NUL. The split must stay inside exactly the room its header promises, and it
// must be stable: the arguments written back as the launcher writes its child's command
// line (argument 0 by its own rule) split into the same arguments again. That the split
// matches the system's parser is tested against the system itself, under Wine
// (tests/launcher/command_line_test.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "argument_quoting_cases.h"
#include "fuzz_outcome.h"
#include "launcher/command_line.h"

namespace {

static_assert(sizeof(wchar_t) == 2, "built with -fshort-wchar, as the launcher's command line is UTF-16");

using Line = std::vector<wchar_t>;  // without its terminator
using Arguments = std::vector<Line>;

// The C library's wide-string calls expect the host's 32-bit units: none is used here.
Line units_of(const wchar_t* text) {
  Line units;
  while (*text != L'\0') units.push_back(*text++);
  return units;
}

bool has_unit(const Line& text, const wchar_t* units) {
  for (wchar_t unit : text) {
    for (const wchar_t* u = units; *u != L'\0'; ++u) {
      if (unit == *u) return true;
    }
  }
  return false;
}

// As launcher/child_launch.c writes an argument, held below to the table it is held to.
void append_argument(Line& line, const Line& argument) {
  if (!argument.empty() && !has_unit(argument, L" \t\n\v\"")) {
    line.insert(line.end(), argument.begin(), argument.end());
    return;
  }
  line.push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    line.insert(line.end(), unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    line.push_back(unit);
    backslashes = 0;
  }
  line.insert(line.end(), 2 * backslashes, L'\\');
  line.push_back(L'"');
}

// Argument 0 has no escapes: bare when it holds no blank and does not start with a quote,
// quoted otherwise (it then holds no quote).
void append_program(Line& line, const Line& program) {
  const bool bare = !program.empty() && !has_unit(program, L" \t") && program[0] != L'"';
  if (!bare) line.push_back(L'"');
  line.insert(line.end(), program.begin(), program.end());
  if (!bare) line.push_back(L'"');
}

Arguments split(const Line& line) {
  Line terminated = line;
  terminated.push_back(L'\0');
  std::vector<wchar_t> text(line.size() + 1);
  std::vector<wchar_t*> pointers(line.size() / 2 + 2);
  const int count = split_command_line(terminated.data(), text.data(), text.size(), pointers.data(), pointers.size());
  if (count < 1) abort();  // the promised room always holds argument 0 at least
  Arguments arguments;
  for (int i = 0; i < count; ++i) {
    if (pointers[i] < text.data() || pointers[i] >= text.data() + text.size()) abort();
    arguments.push_back(units_of(pointers[i]));
  }
  return arguments;
}

void check_quoting_against_the_table() {
  static bool checked = false;
  if (checked) return;
  for (const auto& c : vornix_test::kArgumentQuotingCases) {
    Line written;
    append_argument(written, units_of(c.argument));
    if (written != units_of(c.written)) abort();
  }
  checked = true;
}

std::string visible(const Line& text) {
  std::string out;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != L'\\') {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out;
}

}  // namespace

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  check_quoting_against_the_table();
  Line line;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    if (unit == L'\0') break;
    line.push_back(unit);
  }
  const Arguments arguments = split(line);
  Line written;
  append_program(written, arguments[0]);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    written.push_back(L' ');
    append_argument(written, arguments[i]);
  }
  if (split(written) != arguments) abort();

  std::string outcome = std::to_string(arguments.size()) + " arguments:";
  for (const Line& argument : arguments) outcome += " [" + visible(argument) + "]";
  return outcome;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
