// Which names the packer lets into a payload, and which names it treats as one on Windows.
#include "packer/names.h"

#include <gtest/gtest.h>

#include "packer/text.h"

namespace vornix::packer {
namespace {

// The parentheses pick the count-and-unit constructor; braces would select the list constructor
// and take both arguments as characters. It is defined above kLongestName because that constant
// calls it while it is being initialized.
std::u16string repeat(char16_t unit, std::size_t count) { return std::u16string(count, unit); }

// 4 components of 255 units and 3 separators: 1023 units, the longest name there is.
const std::u16string kLongestName = repeat(u'a', 255) + u"\\" + repeat(u'b', 255) + u"\\" +
                                    repeat(u'c', 255) + u"\\" + repeat(u'd', 255);

// Many rows break more than one rule, so the table also fixes which reason wins. "/a" is absolute
// while "a/b" is a forbidden character, "c:a" is drive-qualified and not a stream, and ".." is a
// dot component and not a trailing dot. The longest name plus "e" has 1024 units and a last
// component of 256, and is reported as too long as a whole. Reordering the checks can therefore
// break rows whose names are still refused.
TEST(ContainerNames, AcceptsOrRefusesWithTheReason) {
  const struct {
    // Owns its units with an explicit length, so the row with a zero unit in the middle keeps all
    // 3 units; built from the bare literal it would end after "a".
    std::u16string name;
    NameProblem expected;
  } cases[] = {
      {u"app.dll", NameProblem::none},
      {u"lib\\python3.11\\os.py", NameProblem::none},
      {u"a b.txt", NameProblem::none},
      {u".hidden", NameProblem::none},
      {u"CONFIG.SYS", NameProblem::none},  // only the part before the first dot counts
      {u"COM10", NameProblem::none},
      {u"nul_device", NameProblem::none},
      {u"\u65E5\u672C\\\U0001F600.txt", NameProblem::none},
      {kLongestName, NameProblem::none},
      {u"", NameProblem::empty},
      {kLongestName + u"e", NameProblem::too_long},
      {u"\\a", NameProblem::absolute},
      {u"/a", NameProblem::absolute},
      {u"C:\\a", NameProblem::drive_qualified},
      {u"c:a", NameProblem::drive_qualified},
      {u"a\\\\b", NameProblem::empty_component},
      {u"a\\", NameProblem::empty_component},
      {u".\\a", NameProblem::dot_component},
      {u"a\\..\\b", NameProblem::dot_component},
      {u"..", NameProblem::dot_component},
      {std::u16string(u"a\0b", 3), NameProblem::control_character},
      {u"a\x1F", NameProblem::control_character},
      {u"tab\there", NameProblem::control_character},
      {u"file.txt:stream", NameProblem::stream_colon},
      {u"a<b", NameProblem::forbidden_character},
      {u"a>b", NameProblem::forbidden_character},
      {u"a\"b", NameProblem::forbidden_character},
      {u"a|b", NameProblem::forbidden_character},
      {u"a?b", NameProblem::forbidden_character},
      {u"a*b", NameProblem::forbidden_character},
      {u"a/b", NameProblem::forbidden_character},
      {u"notes.", NameProblem::trailing_dot_or_blank},
      {u"notes ", NameProblem::trailing_dot_or_blank},
      {u"dir.\\x", NameProblem::trailing_dot_or_blank},
      {u"CON", NameProblem::reserved_device_name},
      {u"con.txt", NameProblem::reserved_device_name},
      {u"Nul.tar.gz", NameProblem::reserved_device_name},
      {u"CON .txt", NameProblem::reserved_device_name},
      {u"include\\aux.h", NameProblem::reserved_device_name},
      {u"prn", NameProblem::reserved_device_name},
      {u"COM1", NameProblem::reserved_device_name},
      {u"lpt9.log", NameProblem::reserved_device_name},
      {u"COM\u00B9", NameProblem::reserved_device_name},
      {u"CONIN$", NameProblem::reserved_device_name},
      {u"conout$.x", NameProblem::reserved_device_name},
      {repeat(u'x', 256), NameProblem::component_too_long},
      {std::u16string{u'a', 0xD800, u'b'}, NameProblem::invalid_encoding},
      {u"\xDC00", NameProblem::invalid_encoding},
  };
  for (const auto& c : cases) {
    // Goes through the display form because some rows hold control characters or half a surrogate
    // pair, which have no direct UTF-8 text.
    SCOPED_TRACE(utf16_to_display(c.name));
    // The text after << is evaluated only on a failure; it puts the reason that was returned into
    // words.
    EXPECT_EQ(check_container_name(c.name), c.expected) << describe(check_container_name(c.name));
  }
}

// A refused input must give no value at all, not a repaired string. For example, F0 9F 98 80
// decodes to U+1F600 and becomes the two units D83D DE00, while ED A0 80 would decode to U+D800,
// half of such a pair, and is refused.
TEST(FileNames, StrictUtf8) {
  const struct {
    std::string utf8;
    bool valid;
    // Compared only in valid rows; the empty string in the others just fills the field.
    std::u16string utf16;
  } cases[] = {
      {"plain.txt", true, u"plain.txt"},
      {"caf\xC3\xA9", true, u"caf\u00E9"},
      {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
      {"\xFF.txt", false, u""},
      {"\xC0\xAF", false, u""},          // overlong '/'
      {"\xE0\x80\xAF", false, u""},      // overlong '/'
      {"\xED\xA0\x80", false, u""},      // a surrogate code point
      {"\xF4\x90\x80\x80", false, u""},  // above U+10FFFF
      {"ab\xE2\x82", false, u""},        // truncated at the end
      {"\xE2\x28\xA1", false, u""},      // bad continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const auto converted = utf8_to_utf16(c.utf8);
    // Has to be fatal: the next line dereferences the optional, which is undefined when it holds
    // nothing.
    ASSERT_EQ(converted.has_value(), c.valid);
    if (c.valid) EXPECT_EQ(*converted, c.utf16);
  }
}

TEST(CaseCollisions, EqualNamesAndFoldersThatAreFiles) {
  using Kind = CollisionIndex::Kind;
  // The expected kind describes the second name as seen from the first. "a" then "A\b" is
  // file_on_path, because the new name needs a folder where a file is; the reverse order is
  // folder_of_other, because the new file takes the place of a folder already in use.
  const struct {
    std::u16string first, second;
    Kind expected;
  } cases[] = {
      {u"Readme.TXT", u"readme.txt", Kind::same_name},
      {u"lib\\Caf\u00C9.py", u"lib\\caf\u00E9.py", Kind::same_name},
      // Single letters, as Windows compares them: tests/support/name_pair_cases.txt.
      {u"a", u"A\\b", Kind::file_on_path},
      {u"A\\b", u"a", Kind::folder_of_other},
      {u"x\\Data\\1", u"x\\data", Kind::folder_of_other},
      {u"Dir\\x", u"dir\\y", Kind::none},        // both land in one folder, which is fine
      {u"stra\u00DFe", u"STRASSE", Kind::none},  // only simple, one-to-one mappings count
      {u"caf\u00E9\\K", u"CAF\u00C9\\\u212A", Kind::none},  // one folder, two files: K and the Kelvin sign
      {u"a.txt", u"a.txt.bak", Kind::none},
      {u"[", u"{", Kind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_display(c.first) + " then " + utf16_to_display(c.second));
    // A fresh index for each row, since names left over from earlier rows could collide with this
    // one.
    CollisionIndex index;
    ASSERT_EQ(index.add(c.first).kind, Kind::none);
    const CollisionIndex::Collision collision = index.add(c.second);
    EXPECT_EQ(collision.kind, c.expected);
    // The collision carries the whole earlier name in its own spelling: adding "x\data" after
    // "x\Data\1" gives back "x\Data\1", not just the folder part that clashed.
    if (c.expected != Kind::none) EXPECT_EQ(collision.other, c.first);
  }
}

}  // namespace
}  // namespace vornix::packer
