// The build settings as CMake's wide literals give them (settings_literal_cases.inc, made at
// configure time from cmake/VornixBuildSettings.cmake) and as the packer's conversion gives
// them: the same UTF-16 units for every text of the table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "packer/text.h"

namespace vornix::packer {
namespace {

TEST(SettingsLiteral, CMakeLiteralsAndThePackerGiveTheSameUnits) {
  static const struct {
    const char* utf8;
    const char16_t* literal;
  } kCases[] = {
#include "settings_literal_cases.inc"
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    const std::optional<std::u16string> units = utf8_to_utf16(c.utf8);
    ASSERT_TRUE(units.has_value());
    EXPECT_EQ(*units, std::u16string(c.literal));
  }
  EXPECT_GE(sizeof kCases / sizeof kCases[0], 10u);
}

}  // namespace
}  // namespace vornix::packer
