// The build-time settings of a launcher executable, their checks, and the texts of its
// version block.
#ifndef VORNIX_RESOURCES_EXECUTABLE_SETTINGS_H
#define VORNIX_RESOURCES_EXECUTABLE_SETTINGS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornix::resources {

inline constexpr char kDefaultVersion[] = "27.1.0.0";

// Every text is UTF-8. The company, product and version texts are the same ones that the
// launcher's {COMPANY}, {PRODUCT} and {VERSION} template tokens expand to.
struct ExecutableSettings {
  std::string company;
  std::string product;
  std::string version = kDefaultVersion;
  std::string file_name;  // the executable's file name, such as "myapp.exe"; no folders
};

// Longest company or product name, in UTF-16 units: generous for a name, and it keeps the
// version block (whose sizes are 16-bit fields) far from its limits.
inline constexpr std::size_t kMaxNameUnits = 256;
// Longest file name, in UTF-16 units: what one component of a Windows path may hold.
inline constexpr std::size_t kMaxFileNameUnits = 255;

// The four numbers of a version text "a.b.c.d": each decimal, 0 to 65535, without sign,
// blank or leading zero (so the text and the numbers always say the same). Throws a usage
// Failure (the settings are options of the command line) naming the version and what is
// wrong with it.
std::array<std::uint16_t, 4> parse_version(std::string_view text);

// The executable's names in its version block: OriginalFilename is the file name, with
// ".exe" added unless it already ends so (any letter case); InternalName is OriginalFilename
// without those four characters.
std::string original_file_name(const ExecutableSettings& settings);
std::string internal_name(const ExecutableSettings& settings);

// Checks every setting and returns the seven key/value pairs of the version block's string
// table, in the order they are written: CompanyName, ProductName, FileDescription (the
// product), ProductVersion, FileVersion (both the version text), OriginalFilename,
// InternalName.
//
// Refused, with a usage Failure that names the setting: company or product empty, not
// well-formed UTF-8, holding a control character or longer than kMaxNameUnits; a version
// that parse_version refuses; a file name that is empty, not UTF-8, longer than
// kMaxFileNameUnits, holds a control character or one of < > : " / \ | ? *, ends in a dot
// or a blank, or has nothing before ".exe".
std::vector<std::pair<std::string, std::string>> version_strings(const ExecutableSettings& settings);

}  // namespace vornix::resources

#endif
