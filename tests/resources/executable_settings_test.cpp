// Version texts and the other settings: what is accepted, what the version block's strings
// become, and that every refusal names the setting and the problem.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "resources/executable_settings.h"
#include "resources/failure.h"

namespace vornix::resources {
namespace {

// The parts come back in the order of the text. 0 and 65535 are the two ends of what a
// std::uint16_t holds, so both must pass without wrapping.
TEST(VersionParsing, AcceptsFourNumbersUpTo65535) {
  static const struct {
    const char* text;
    std::array<std::uint16_t, 4> numbers;
  } cases[] = {
      {"27.1.0.0", {27, 1, 0, 0}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"65535.65535.65535.65535", {65535, 65535, 65535, 65535}},
      {"1.20.300.4000", {1, 20, 300, 4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.numbers);
  }
}

// The table that the CMake function's own check is held to as well.
TEST(VersionParsing, DecidesTheSharedTableAsMarked) {
  // Binary mode hands over the bytes as they stand. If a row ended in CR LF, the CR would stay in
  // the text and reach parse_version.
  std::ifstream in(VERSION_RULE_CASES, std::ios::binary);
  ASSERT_TRUE(in) << VERSION_RULE_CASES;
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and lines starting with # carry no case. Any other line must hold a bar, or the
    // test stops there and shows the line.
    if (line.empty() || line[0] == '#') continue;
    const std::size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    const std::string verdict = line.substr(0, bar), text = line.substr(bar + 1);
    SCOPED_TRACE(text);
    bool accepted = true;
    // Only a Failure counts as a refusal. An exception of another type leaves the test body, and
    // GoogleTest reports it as a failure instead of a verdict.
    try {
      parse_version(text);
    } catch (const Failure&) {
      accepted = false;
    }
    // A verdict other than exactly "accept" means refusal, so a misspelt one would expect the text
    // to be refused.
    EXPECT_EQ(accepted, verdict == "accept");
    ++checked;
  }
  // Without this floor, a table that had lost its rows would pass with nothing checked.
  EXPECT_GE(checked, 20);
}

// Parts are counted from 1 in the messages, and unprintable bytes are shown escaped, such as a
// line feed as \x0A. The 23-digit part must be refused as larger than 65535, so the check can't
// depend on the number fitting an integer type.
TEST(VersionParsing, RefusesWithTheReason) {
  static const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "version \"\": expected four numbers separated by dots"},
      {"27", "version \"27\": has 1 part; expected four numbers"},
      {"1.2.3", "has 3 parts; expected four numbers"},
      {"1.2.3.4.5", "has more than four parts"},
      {"1..3.4", "part 2 is empty"},
      {"1.2.3.", "part 4 is empty"},
      {".2.3.4", "part 1 is empty"},
      {"1.2.3.65536", "part 4 \"65536\" is larger than 65535"},
      {"1.2.99999999999999999999999.4", "part 3 \"99999999999999999999999\" is larger than 65535"},
      {"01.2.3.4", "part 1 \"01\" has a leading zero"},
      {"1.2.3.-4", "part 4 \"-4\" is not a decimal number"},
      {"+1.2.3.4", "part 1 \"+1\" is not a decimal number"},
      {" 1.2.3.4", "part 1 \" 1\" is not a decimal number"},
      {"1.2.3.4\n", "part 4 \"4\\x0A\" is not a decimal number"},
      {"1.2.x.4", "part 3 \"x\" is not a decimal number"},
      {"1,2,3,4", "part 1 \"1,2,3,4\" is not a decimal number"},
      {std::string("1.2.3.4\0", 8), "part 4 \"4\\x00\" is not a decimal number"},
      {"1.\xD9\xA3.3.4", "part 2 \"\xD9\xA3\" is not a decimal number"},  // Arabic-Indic three
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_version(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& error) {
      // The expected text may be any part of the message. The first rows spell out the setting and
      // the value as well, while later rows give only the reason.
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

ExecutableSettings sample_settings() {
  ExecutableSettings settings;
  settings.company = "Acme Tools";
  settings.product = "Acme Viewer";
  settings.file_name = "viewer.exe";
  return settings;
}

// The order matters as well as the contents, since other tests here pick strings by index: 3 and 4
// for the two versions, 5 and 6 for the two names.
TEST(VersionStrings, AreTheSevenKeysInOrder) {
  ExecutableSettings settings = sample_settings();
  settings.company = "M\xC3\xBCller & S\xC3\xB6hne \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80";
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(version_strings(settings), (Pairs{
                                           {"CompanyName", settings.company},
                                           {"ProductName", "Acme Viewer"},
                                           {"FileDescription", "Acme Viewer"},
                                           {"ProductVersion", "27.1.0.0"},
                                           {"FileVersion", "27.1.0.0"},
                                           {"OriginalFilename", "viewer.exe"},
                                           {"InternalName", "viewer"},
                                       }));
  // One setting feeds both ProductVersion and FileVersion, so a change must show at both indexes.
  settings.version = "3.0.12.1";
  EXPECT_EQ(version_strings(settings)[3].second, "3.0.12.1");
  EXPECT_EQ(version_strings(settings)[4].second, "3.0.12.1");
}

// An ending of .exe is recognised in either case and kept as written: "Viewer.EXE" stays, and its
// internal name is "Viewer". Any other ending belongs to the name, so "viewer.bin" gains .exe for
// the original name and keeps .bin in the internal one.
TEST(VersionStrings, NamesComeFromTheFileName) {
  static const struct {
    const char* file_name;
    const char* original;
    const char* internal;
  } cases[] = {
      {"viewer.exe", "viewer.exe", "viewer"},
      {"Viewer.EXE", "Viewer.EXE", "Viewer"},
      {"viewer", "viewer.exe", "viewer"},         // built as "viewer" on a POSIX host
      {"viewer.bin", "viewer.bin.exe", "viewer.bin"},
      {"my app 2.exe", "my app 2.exe", "my app 2"},
      {"na\xC3\xAFve.exe", "na\xC3\xAFve.exe", "na\xC3\xAFve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    ExecutableSettings settings = sample_settings();
    settings.file_name = c.file_name;
    const auto strings = version_strings(settings);
    EXPECT_EQ(strings[5], std::make_pair(std::string("OriginalFilename"), std::string(c.original)));
    EXPECT_EQ(strings[6], std::make_pair(std::string("InternalName"), std::string(c.internal)));
  }
}

// version_strings checks the settings before it builds anything from them, the version included.
// The length cases lie one unit over their limits: 257 letters against 256 for the company, and
// 252 letters plus ".exe", 256 in all, against 255 for the file name.
TEST(VersionStrings, RefuseSettingsWithTheReason) {
  // Selects which member of the settings a case overwrites. The table stays static and free of
  // pointers into a settings object.
  enum Field { company, product, version, file_name };
  static const struct {
    Field field;
    std::string value;
    const char* message;
  } cases[] = {
      {company, "", "company \"\": is empty"},
      {company, "Acme\x01", "company \"Acme\\x01\": holds a control character"},
      {company, "Acme\x7F", "company \"Acme\\x7F\": holds a control character"},
      {company, "Acme\xC2\x85", "company \"Acme\\u0085\": holds a control character"},  // C1 NEL
      {company, std::string("Ac\0me", 5), "company \"Ac\\x00me\": holds a control character"},
      {company, "Acme\xC3", "company \"Acme\\xC3\": is not valid UTF-8"},
      {company, "\xC0\xAF", "is not valid UTF-8"},            // overlong '/'
      {company, "\xED\xA0\x80", "is not valid UTF-8"},        // a surrogate
      {company, "\xF4\x90\x80\x80", "is not valid UTF-8"},    // above U+10FFFF
      {company, std::string(257, 'a'), "is longer than 256 UTF-16 units"},
      {product, "", "product \"\": is empty"},
      {product, "Tab\there", "product \"Tab\\x09here\": holds a control character"},
      {version, "1.2.3", "version \"1.2.3\": has 3 parts"},
      {file_name, "", "file name \"\": is empty"},
      {file_name, "bin/viewer.exe", "holds one of < > : \" / \\ | ? *"},
      {file_name, "bin\\viewer.exe", "holds one of < > : \" / \\ | ? *"},
      {file_name, "viewer?.exe", "holds one of"},
      {file_name, "c:viewer.exe", "holds one of"},
      {file_name, ".exe", "has no name before \".exe\""},
      {file_name, "viewer.", "ends in a dot or a blank"},
      {file_name, "viewer.exe ", "ends in a dot or a blank"},
      {file_name, "view\ner.exe", "holds a control character"},
      {file_name, std::string(252, 'v') + ".exe", "is longer than 255 UTF-16 units"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case starts from accepted settings and replaces one member, so a refusal can only come
    // from that member. The chained conditional below yields the member itself, not a copy, which
    // is why it can be assigned to.
    ExecutableSettings settings = sample_settings();
    (c.field == company ? settings.company
     : c.field == product ? settings.product
     : c.field == version ? settings.version
                          : settings.file_name) = c.value;
    try {
      version_strings(settings);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Bytes, characters and UTF-16 units differ here: 128 emoji are 512 bytes of UTF-8 but 256 units.
// A limit counted in bytes would refuse them, and one counted in characters would still take the
// added letter.
TEST(VersionStrings, NameLimitsCountUtf16Units) {
  ExecutableSettings settings = sample_settings();
  // 128 characters above U+FFFF are 256 units: the limit exactly; one more is too long.
  std::string emoji;
  for (int i = 0; i < 128; ++i) emoji += "\xF0\x9F\x98\x80";
  settings.company = emoji;
  EXPECT_NO_THROW(version_strings(settings));
  settings.company = emoji + "a";
  EXPECT_THROW(version_strings(settings), Failure);
  // For ASCII text a letter is one unit, so 256 of them reach the same limit.
  settings.company = std::string(256, 'a');
  EXPECT_NO_THROW(version_strings(settings));
}

}  // namespace
}  // namespace vornix::resources
