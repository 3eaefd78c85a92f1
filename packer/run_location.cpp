/*
 * Checks the folder templates that a launcher is built with, makes the default cache template, and
 * reads templates back out of a built image. template_problem judges the written form, and
 * template_expansion_problem judges what the company, product and version values make of it; the
 * second relies on the braces being matched, which the first checks. Both return an empty string
 * for a good template, or else a phrase that continues a sentence about it. The cache helpers hash
 * the payload and refuse one whose file names clash with the cache's own. The token table is
 * shared by the template checks through find_token.
 */
#include "packer/run_location.h"

#include <algorithm>
#include <cstddef>
#include <array>
#include <fstream>
#include <vector>

#include "packer/command_support.h"
#include "packer/file_access.h"
#include "packer/names.h"
#include "packer/container_inspection.h"
#include "packer/payload_source.h"
#include "packer/sha256.h"
#include "packer/system_files.h"
#include "packer/text.h"
#include "format/cache_record.h"
#include "format/settings_block.h"
#include "paths/template_tokens.h"
#include "resources/failure.h"
#include "resources/unicode_text.h"

namespace vornix::packer {

namespace {

// Bytes outside a to z stay as they are, so multi-byte UTF-8 characters pass through whole.
std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The launcher's own table, with names compared under ASCII case folding, as it compares them.
const template_token* find_token(std::string_view name) {
  // Only the name given is folded, so the table's own names have to be in upper case to match.
  const std::string upper = upper_ascii(name);
  for (std::size_t i = 0; i < template_token_count; ++i) {
    if (upper == template_tokens[i].name) return &template_tokens[i];
  }
  return nullptr;
}

// "{TEMP}, {HOME}, ... and {PRODUCT_VERSION}": every token a template written by `build` may hold.
std::string usable_tokens() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < template_token_count; ++i) {
    // Left out because template_problem refuses tokens of this kind.
    if (template_tokens[i].kind == TEMPLATE_TOKEN_PROGRAM) continue;
    names.push_back(std::string("{") + template_tokens[i].name + "}");
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Characters that no Windows path may hold in literal text; ':' only after a leading drive letter.
std::string literal_problem(char32_t c, std::size_t position) {
  if (c < 0x20 || c == 0x7F) return "holds a control character";
  if (c == '/') return "holds '/'; separate folders with '\\'";
  // The position is a byte offset, so this lets "C:" through. It also lets "1:" through, which the
  // drive letter test in template_problem then turns down.
  if (c == ':' && position == 1) return "";
  if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == ':') {
    return std::string("holds '") + static_cast<char>(c) + "', which Windows forbids in paths";
  }
  return "";
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// The order matters: encoding and length come first, then a walk that checks literal text and
// collects tokens, and last the root and the rules of the given use, which rely on the collected
// tokens. The first problem found is the one returned.
std::string template_problem(std::string_view text, TemplateUse use) {
  const std::optional<std::u16string> units = utf8_to_utf16(text);
  if (!units) return "is not UTF-8";
  if (units->empty()) return "is empty";
  // One unit of the slot stays free for a closing zero, hence >= and not >.
  if (units->size() >= BUILD_SETTINGS_TEMPLATE_UNITS) {
    return "has " + std::to_string(units->size()) + " UTF-16 units; at most " +
           std::to_string(BUILD_SETTINGS_TEMPLATE_UNITS - 1) + " fit";
  }
  std::vector<const template_token*> tokens;
  const template_token* first_token = nullptr;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '}') return "has a '}' that closes no token";
    if (c == '{') {
      const std::size_t close = text.find('}', at + 1);
      const std::size_t nested = text.find('{', at + 1);
      if (close == std::string_view::npos) return "has a '{' that is never closed";
      // In "{TE{MP}" the second brace is at 3 and the closing one at 6. When there is no further
      // '{', nested is npos, which is larger than any close.
      if (nested < close) return "has a '{' inside a token";
      const std::string_view name = text.substr(at + 1, close - at - 1);
      const template_token* token = find_token(name);
      if (token == nullptr) return "has the unknown token {" + std::string(name) + "}; known are " + usable_tokens();
      if (token->kind == TEMPLATE_TOKEN_PROGRAM) {
        return "has {" + std::string(name) +
               "}, a program path that differs between the launcher's two processes and holds a "
               "drive's ':'";
      }
      // Only a token at the very start can make the path absolute; the same token further on does
      // not count as a root.
      if (at == 0) first_token = token;
      tokens.push_back(token);
      at = close + 1;
      continue;
    }
    const std::size_t start = at;
    // This call moves at past the character, which is what advances the loop, so the position for
    // literal_problem is saved beforehand.
    const std::optional<char32_t> code_point = resources::next_code_point(text, at);
    if (!code_point) return "is not UTF-8";
    const std::string problem = literal_problem(*code_point, start);
    if (!problem.empty()) return problem;
  }

  // The backslash is required because "C:folder" is relative to the drive's current folder. For a
  // share, the third character must begin the server's name.
  const bool drive = text.size() >= 3 && is_drive_letter(text[0]) && text[1] == ':' && text[2] == '\\';
  const bool unc = text.size() >= 3 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\';
  const bool rooted = first_token != nullptr && first_token->kind == TEMPLATE_TOKEN_ROOT;
  if (!drive && !unc && !rooted) {
    return "is not an absolute path: begin it with {TEMP}, {HOME}, {CACHE_DIR}, a drive such as "
           "C:\\ or a share such as \\\\server\\share";
  }

  if (text.back() == '\\') return "ends with '\\'; end it with the folder's name";
  if (use == TemplateUse::cache) {
    // The folder is replaced as a whole when damaged: it must be one of its own, below the root.
    std::size_t root_end = 3;
    if (rooted) root_end = text.find('}') + 1;
    if (unc) {
      // For "\\srv\share\x" the first search finds 5 and the second 11, so "x" is the folder below
      // the root. In "\\srv\share" the second search gives npos, and the next test refuses the
      // template.
      const std::size_t share = text.find('\\', 2);
      root_end = share == std::string_view::npos ? text.size() : text.find('\\', share + 1);
    }
    // Backslashes alone after the root do not name a folder, so "C:\\\" would still be the root.
    if (root_end >= text.size() || text.find_first_not_of('\\', root_end) == std::string_view::npos) {
      return "names no folder of its own below its root";
    }
  }

  auto holds = [&](template_value value) {
    return std::any_of(tokens.begin(), tokens.end(), [&](const template_token* t) { return t->value == value; });
  };
  if (use == TemplateUse::per_run) {
    // A process id can be used again by a later run, and two runs can start at the same time, so
    // neither is enough alone. Together they differ, as two live processes never share an id.
    if (!holds(TEMPLATE_VALUE_RANDOM) &&
        !(holds(TEMPLATE_VALUE_PID) && (holds(TEMPLATE_VALUE_TIME_US) || holds(TEMPLATE_VALUE_TIME)))) {
      return "could give two runs the same folder: add {RANDOM}, or {PID} with {TIME_US} or {TIME}";
    }
  } else {
    for (const template_token* token : tokens) {
      if (token->kind == TEMPLATE_TOKEN_PER_RUN) {
        return std::string("has {") + token->name + "}, which changes from run to run; a cache "
               "folder must be the same for every run";
      }
    }
  }
  return "";
}

// Catches what the template's text cannot show: values that add folders, or that turn a folder
// name into "." or "..". Needs a template that template_problem has accepted, since each '{' is
// taken to have its '}'.
std::string template_expansion_problem(std::string_view text, const resources::ExecutableSettings& settings) {
  const std::pair<template_value, const std::string*> values[] = {{TEMPLATE_VALUE_COMPANY, &settings.company},
                                                                 {TEMPLATE_VALUE_PRODUCT, &settings.product},
                                                                 {TEMPLATE_VALUE_VERSION, &settings.version}};
  // The text with every token of a fixed value put in; the other tokens give a path (the
  // roots) or digits and letters (the per-run ones), and stand as a plain letter here.
  std::string expanded, shown;  // `shown` keeps those tokens as they are written
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '{') {
      shown += text[at];
      expanded += text[at++];
      continue;
    }
    const std::size_t close = text.find('}', at);
    // Folded to upper case so that a message shows {PRODUCT} however the template spelled it.
    const std::string name = upper_ascii(text.substr(at + 1, close - at - 1));
    const template_token* token = find_token(name);
    at = close + 1;
    const auto value = std::find_if(std::begin(values), std::end(values),
                                     [&](const auto& entry) { return token != nullptr && token->value == entry.first; });
    if (value == std::end(values)) {
      shown += "{" + name + "}";
      expanded += 'x';
      continue;
    }
    const std::string& given = *value->second;
    // With the company "A\B", one folder in the template would become two on disk.
    for (const char* bad : {"\\", "/", ":"}) {
      if (given.find(bad) != std::string::npos) {
        return "puts {" + name + "} \"" + given + "\" into a path, and its '" + bad +
               "' would add a folder or a drive there";
      }
    }
    shown += given;
    expanded += given;
  }
  // Components are compared whole and after expansion: "{PRODUCT}{VERSION}" with "." for both
  // values gives "..", which neither value shows alone, while "..a" passes. At the last component
  // find returns npos, min turns it into the text's length, and start then moves past the end.
  for (std::size_t start = 0; start <= expanded.size();) {
    const std::size_t end = std::min(expanded.find('\\', start), expanded.size());
    const std::string_view component = std::string_view(expanded).substr(start, end - start);
    if (component == "." || component == "..") {
      return "has a \"" + std::string(component) + "\" folder in its path (\"" + shown +
             "\" once expanded), which the launcher cannot use as a folder of its own";
    }
    start = end + 1;
  }
  return "";
}

// Looks at the leading token alone, so a drive path or a share gives false. If the brace is never
// closed, the rest of the text is taken as the name.
bool template_in_own_profile(std::string_view text) {
  if (text.empty() || text[0] != '{') return false;
  const template_token* token = find_token(text.substr(1, text.find('}') - 1));
  return token != nullptr && (token->value == TEMPLATE_VALUE_CACHE_DIR || token->value == TEMPLATE_VALUE_HOME);
}

// The values are only checked here; the result holds their tokens, not the values. The digits of
// the hash give two payloads with the same version different folders, unless those digits happen
// to agree.
std::string default_cache_template(const resources::ExecutableSettings& settings, const std::string& hash) {
  const std::pair<const char*, const std::string*> parts[] = {
      {"company", &settings.company}, {"product", &settings.product}, {"version", &settings.version}};
  for (const auto& [what, text] : parts) {
    const std::optional<std::u16string> units = utf8_to_utf16(*text);
    // A value that is not valid UTF-8 has no units to check and is reported as an encoding
    // problem.
    const NameProblem problem = units ? check_component(*units) : NameProblem::invalid_encoding;
    if (problem != NameProblem::none) {
      throw Failure(Failure::usage, std::string("--cache: the ") + what + " \"" + *text +
                       "\" cannot stand as a folder name (it " + describe(problem) +
                       "); name the cache folder with --cache-dir TEMPLATE");
    }
  }
  return "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-" + hash.substr(0, kCacheNameHashDigits);
}

// Hashes the first length bytes of the file in pieces of up to 1 MiB, so memory use does not grow
// with the payload: 2.5 MiB takes two full pieces and a half one. The piece size does not affect
// the digest.
std::string payload_content_hash(const std::filesystem::path& payload, std::uint64_t length) {
  std::ifstream in;
  open_regular_file(in, payload);
  Sha256 sha;
  std::vector<char> chunk(1 << 20);
  while (length > 0 && in) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    sha.add(reinterpret_cast<const unsigned char*>(chunk.data()), got);
    length -= got;
  }
  // The file ended or failed early. Throwing here keeps a digest of fewer bytes from passing as
  // the payload's hash.
  if (length > 0) throw Failure(Failure::input, display_path(payload), "cannot be read to hash it");
  return sha.hex_digest();
}

void refuse_cache_file_names(const std::filesystem::path& payload, std::uint64_t declared_length) {
  struct Finder : ContainerVisitor {
    std::u16string found;
    void record(std::uint64_t, const std::u16string& name, std::uint64_t) override {
      // The empty u"" in front makes the compiler join the macro's literal to it as UTF-16, the
      // type that record names have.
      for (const char16_t* reserved : {u"" CACHE_RECORD_FILE, u"" CACHE_MARKER_FILE}) {
        // Compared by folded key because Windows file names ignore case: a name that differs from
        // the reserved one in case alone would still be the same file. The first match is kept for
        // the message.
        if (found.empty() && case_fold_key(name) == case_fold_key(reserved)) found = name;
      }
    }
  } finder;
  const PayloadSource source = load_payload_source(payload);
  inspect_source(source, finder, std::min<std::uint64_t>(source.payload_size(), declared_length));
  if (!finder.found.empty()) {
    throw Failure(Failure::input, display_path(payload), "holds '" + utf16_to_display(finder.found) +
                      "', a name that --cache keeps for its own record in the cache folder");
  }
}

std::optional<RunLocation> read_run_location(const resources::ImageBytes& image, std::uint64_t payload_offset,
                                             std::uint64_t payload_size) {
  // Gives the byte offset and the length in units of each text slot. The order has to match the
  // fields of RunLocation, which is filled by position at the end.
  const std::pair<std::size_t, std::size_t> slots[] = {
      {offsetof(build_settings_block, extraction_template), BUILD_SETTINGS_TEMPLATE_UNITS},
      {offsetof(build_settings_block, cache_template), BUILD_SETTINGS_TEMPLATE_UNITS},
      {offsetof(build_settings_block, payload_hash), BUILD_SETTINGS_NAME_UNITS},
  };
  const std::optional<std::string> block = read_settings_block(image, payload_offset, payload_size);
  // No settings block is not an error here; the caller gets an empty optional.
  if (!block) return std::nullopt;
  std::array<std::string, 3> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::u16string units;
    for (std::size_t u = 0; u < slots[i].second; ++u) {
      const std::size_t byte = slots[i].first + 2 * u;
      // Joins two bytes, low one first, so 43 00 gives 0x0043, a 'C'. Going through unsigned char
      // matters where char is signed: a byte such as E9 would otherwise be extended with ones and
      // spoil the high half.
      const auto unit = static_cast<char16_t>(static_cast<unsigned char>((*block)[byte]) |
                                              static_cast<unsigned char>((*block)[byte + 1]) << 8);
      // The text ends at the first zero unit or at the end of the slot, so a slot that starts with
      // zero gives an empty string.
      if (unit == 0) break;
      units += unit;
    }
    values[i] = utf16_to_display(units);
  }
  return RunLocation{values[0], values[1], values[2]};
}

}  // namespace vornix::packer
