/*
 * Checks the company, product, version and file name chosen for a launcher executable and turns
 * them into the key and value texts of its version block. version_strings runs the checks first
 * and builds the pairs only from settings that passed, so the naming helpers it then calls get a
 * file name with something before its extension. A check stops at the first problem and throws a
 * usage Failure that quotes the text.
 */
#include "resources/executable_settings.h"

#include <optional>

#include "resources/failure.h"
#include "resources/unicode_text.h"

namespace vornix::resources {
namespace {

constexpr char kVersionForm[] = "expected four numbers separated by dots, such as 27.1.0.0";

// Always throws, so parse_version never goes on after a refusal, for instance to store a fifth
// number.
[[noreturn]] void refuse_version(std::string_view text, const std::string& problem) {
  throw Failure(Failure::usage, "version " + quoted_text(text), problem);
}

// What is wrong with a name-like setting, or nothing.
std::optional<std::string> name_problem(std::string_view text, std::size_t max_units) {
  if (text.empty()) return "is empty";
  // The limits are in UTF-16 units, so the length is taken after conversion: 200 characters
  // outside the basic plane are 400 units and exceed a limit of 256.
  const std::optional<std::u16string> units = utf8_to_utf16(text);
  if (!units) return "is not valid UTF-8";
  for (const char16_t unit : *units) {
    if (is_control(unit)) return "holds a control character";
  }
  if (units->size() > max_units) {
    return "is longer than " + std::to_string(max_units) + " UTF-16 units";
  }
  return std::nullopt;
}

void check_name(const char* setting, std::string_view text) {
  if (const std::optional<std::string> problem = name_problem(text, kMaxNameUnits)) {
    throw Failure(Failure::usage, std::string(setting) + " " + quoted_text(text), *problem);
  }
}

bool ends_with_exe(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  // Setting bit 0x20 folds an ASCII letter to lower case, 'E' (0x45) to 'e' (0x65), whatever the
  // locale.
  return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' &&
         (tail[3] | 0x20) == 'e';
}

void check_file_name(std::string_view name) {
  std::optional<std::string> problem = name_problem(name, kMaxFileNameUnits);
  // name.back() below needs a name that is not empty, which name_problem has settled by here.
  if (!problem) {
    if (name.find_first_of("<>:\"/\\|?*") != std::string_view::npos) {
      problem = "holds one of < > : \" / \\ | ? * (a file name, not a path, is expected)";
    } else if (name.back() == '.' || name.back() == ' ') {
      problem = "ends in a dot or a blank, which Windows drops from file names";
    } else if (ends_with_exe(name) && name.size() == 4) {
      problem = "has no name before \".exe\"";
    }
  }
  if (problem) throw Failure(Failure::usage, "file name " + quoted_text(name), *problem);
}

}  // namespace

std::array<std::uint16_t, 4> parse_version(std::string_view text) {
  std::array<std::uint16_t, 4> numbers{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the piece itself, so "1.2.3.4." is refused for a fifth part, not for an empty
    // one.
    if (part == 4) {
      refuse_version(text, "has more than four parts; " + std::string(kVersionForm));
    }
    const std::string label = "part " + std::to_string(part + 1);
    if (piece.empty()) {
      refuse_version(text, text.empty() ? std::string(kVersionForm)
                                        : label + " is empty; " + kVersionForm);
    }
    if (piece.find_first_not_of("0123456789") != std::string_view::npos) {
      refuse_version(text, label + " " + quoted_text(piece) + " is not a decimal number");
    }
    if (piece.size() > 1 && piece[0] == '0') {
      refuse_version(text, label + " " + quoted_text(piece) + " has a leading zero");
    }
    unsigned long value = 0;
    for (const char digit : piece) {
      value = value * 10 + static_cast<unsigned long>(digit - '0');
      // Compared after each digit, so value never exceeds 65535 * 10 + 9 = 655359 and cannot
      // overflow, however long the piece is.
      if (value > 65535) {
        refuse_version(text, label + " " + quoted_text(piece) + " is larger than 65535");
      }
    }
    numbers[part++] = static_cast<std::uint16_t>(value);
    if (dot == std::string_view::npos) break;
    // After a dot at the very end, start equals text.size(), which substr accepts; "27.1.0." thus
    // yields an empty piece and "part 4 is empty".
    start = dot + 1;
  }
  if (part != 4) {
    refuse_version(text, "has " + std::to_string(part) + (part == 1 ? " part; " : " parts; ") +
                             kVersionForm);
  }
  return numbers;
}

std::string original_file_name(const ExecutableSettings& settings) {
  return ends_with_exe(settings.file_name) ? settings.file_name : settings.file_name + ".exe";
}

std::string internal_name(const ExecutableSettings& settings) {
  const std::string original = original_file_name(settings);
  // Four characters can be cut whatever the setting held: "MyApp.EXE" and "MyApp" both give
  // "MyApp".
  return original.substr(0, original.size() - 4);
}

std::vector<std::pair<std::string, std::string>> version_strings(const ExecutableSettings& settings) {
  check_name("company", settings.company);
  check_name("product", settings.product);
  // Called only for the Failure it may throw; the pairs below carry the text itself.
  parse_version(settings.version);
  check_file_name(settings.file_name);
  return {
      {"CompanyName", settings.company},
      {"ProductName", settings.product},
      {"FileDescription", settings.product},
      {"ProductVersion", settings.version},
      {"FileVersion", settings.version},
      {"OriginalFilename", original_file_name(settings)},
      {"InternalName", internal_name(settings)},
  };
}

}  // namespace vornix::resources
