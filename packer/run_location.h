// Where a built launcher runs its application from: the template of its per-run extraction
// folder, and optionally a cache folder that one payload is unpacked into once and every
// later run reuses. Both are fixed by `build`, checked here before anything is written.
#ifndef VORNIX_PACKER_RUN_LOCATION_H
#define VORNIX_PACKER_RUN_LOCATION_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packer/build_settings_writer.h"
#include "resources/executable_settings.h"
#include "resources/pe_image.h"

namespace vornix::packer {

// Hex digits of the payload hash in the default cache folder's name.
inline constexpr std::size_t kCacheNameHashDigits = 16;

// The values behind the launcher's build_extraction_template, build_cache_template and
// build_payload_hash, as UTF-8.
struct RunLocation {
  std::string extraction_template = kDefaultExtractionTemplate;
  std::string cache_template;  // empty: no cache; otherwise final (the hash filled in)
  std::string payload_hash;    // lowercase hex; empty without a cache
};

enum class TemplateUse {
  per_run,  // must hold a per-run token, so two runs never share a folder
  cache,    // must hold none, so every run finds the same folder
};

// Empty when `text` is a template the launcher can use for `use`; otherwise one line that
// names the problem: a token outside the launcher's table (or one that differs between the
// launcher's two processes), a brace that does not close, a result that is not an absolute
// path, a character Windows forbids in paths, too many units, or the per-run rule.
std::string template_problem(std::string_view text, TemplateUse use);

// Empty when `text` (which template_problem accepts) expands, with this build's company,
// product and version, to a path without a "." or ".." component and these values add no
// separator or ':'; otherwise one line that names the problem.
std::string template_expansion_problem(std::string_view text, const resources::ExecutableSettings& settings);

// True when `text` (which template_problem accepts) begins with {CACHE_DIR} or {HOME}: a
// folder inside the user's own profile, which other users of the machine cannot write to.
bool template_in_own_profile(std::string_view text);

// "{CACHE_DIR}\{COMPANY}\{PRODUCT}\{VERSION}-<first 16 digits of hash>". Throws a usage Failure,
// suggesting --cache-dir, when the company, product or version cannot stand as a folder name.
std::string default_cache_template(const resources::ExecutableSettings& settings, const std::string& hash);

// SHA-256, in hex, of the first `length` bytes of `payload` (the magic and the bytes the
// launcher may read); an input Failure when the file cannot be read that far.
std::string payload_content_hash(const std::filesystem::path& payload, std::uint64_t length);

// The names of the two files a launcher writes into its cache folder; an input Failure when the
// payload holds a record of either name (case ignored), which the cache would overwrite.
void refuse_cache_file_names(const std::filesystem::path& payload, std::uint64_t declared_length);

// The three values as a built launcher holds them, found outside its payload's bytes;
// nullopt when the image has no such area.
std::optional<RunLocation> read_run_location(const resources::ImageBytes& image, std::uint64_t payload_offset,
                                             std::uint64_t payload_size);

}  // namespace vornix::packer

#endif
