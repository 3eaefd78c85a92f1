// The PE reader on damaged images (each fault named, nothing read outside the bytes) and the
// payload locator on a launcher-like executable that carries a payload in its read-only data.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "format/container.h"
#include "format/payload_locator.h"
#include "resources/icon_file.h"
#include "resources/pe_image.h"
#include "resources/failure.h"
#include "support.h"

namespace vornix::resources {
namespace {

// The explicit length keeps the search to exactly these 16 characters, with no terminator, so a
// marker followed by its length field still matches.
const std::string marker(PAYLOAD_LOCATOR_MARKER, PAYLOAD_LOCATOR_MARKER_LENGTH);

// Read-only data as the launcher's payload object lays it out, after a decoy marker that no
// payload follows (as where the marker text itself is stored as a constant).
const char payload_assembly[] =
    "        .section .rdata,\"dr\"\n"
    "        .ascii \"VornixOnefilePld\"\n"
    "        .quad 0\n"
    "        .ascii \"not a payload\"\n"
    "        .p2align 4\n"
    "        .ascii \"VornixOnefilePld\"\n"
    "        .quad 11\n"
    "        .ascii \"WUZ\"\n"
    "        .ascii \"compressed!\"\n";

// Links the executable on the first call and hands out the same string afterwards, so a test must
// damage a copy. The folder is declared first because the second initialiser writes and links
// inside it. If the build throws, the static stays uninitialised and the next call tries again.
const std::string& payload_build() {
  static const test::TempDir folder;
  static const std::string exe = [] {
    test::write_file(folder / "payload.S", payload_assembly);
    ExecutableSettings settings;
    settings.company = "Acme";
    settings.product = "Payload Test";
    settings.file_name = "payload.exe";
    return test::build_executable(folder.path(), settings, default_icon_ico(), {"payload.S"});
  }();
  return exe;
}

// Relies on the decoy standing before the payload in the assembly above. Both functions search the
// undamaged build, so their offsets stay the same while a test changes its own copy.
std::size_t decoy_marker() { return payload_build().find(marker); }
// The decoy takes 16 + 8 + 13 = 37 bytes and the alignment pads that to 48, so the real marker
// begins 48 bytes after it. Without a second marker this returns npos.
std::size_t real_marker() { return payload_build().find(marker, decoy_marker() + 1); }

// Returns the text of the Failure so that the caller can compare it. Any other exception passes
// through and fails the test. An accepted input is recorded as a failure without ending the test,
// so the remaining cases still run.
std::string expect_refused(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& error) {
    return error.what();
  }
  ADD_FAILURE() << "accepted";
  return "";
}

TEST(LocatePayload, FindsTheMarkedPayloadInReadOnlyData) {
  const std::string& exe = payload_build();
  // Must stop the test here, since adding 24 to npos would wrap round to a small number that looks
  // like an offset.
  ASSERT_NE(real_marker(), std::string::npos);
  const PayloadLocation location = locate_payload(exe);
  // 16 marker bytes and an 8-byte length come before the payload, hence 24.
  EXPECT_EQ(location.offset, real_marker() + 24);
  EXPECT_EQ(exe.substr(location.offset, 14), "WUZcompressed!");
  // The declared length counts only "compressed!" (11 bytes), not the three bytes of magic before
  // it.
  EXPECT_EQ(location.declared_length, 11u);

  const PeImage image = read_pe_image(exe);
  const auto rdata = std::find_if(image.sections.begin(), image.sections.end(),
                                  [](const PeSection& s) { return s.name == ".rdata"; });
  ASSERT_NE(rdata, image.sections.end());
  EXPECT_GE(location.offset, rdata->raw_offset);
  // The end of the payload is its offset, plus 3 for the magic, plus the declared length. The
  // section's end is added up in 64 bits because two 32-bit values could wrap.
  EXPECT_LE(location.offset + 3 + location.declared_length, std::uint64_t{rdata->raw_offset} + rdata->raw_size);
}

TEST(LocatePayload, SaysWhatIsWrong) {
  // The length field lies 16 bytes after its marker. Writing 0x100000 to its low half gives
  // 1048576, as the high half is already zero. Eight 0xFF bytes give 2^64 - 1, which would wrap if
  // simply added to an offset. The "two payloads" case overwrites "not" with three other bytes, so
  // nothing behind it moves.
  const struct {
    const char* label;
    std::function<void(std::string&)> damage;
    const char* message;  // empty: found, at the decoy
  } cases[] = {
      {"no marker",
       [](std::string& exe) { exe[decoy_marker()] = exe[real_marker()] = 'X'; },
       "no embedded payload: the marker \"VornixOnefilePld\" is in no section"},
      {"declared length past the section",
       [](std::string& exe) { test::put_le32(exe, real_marker() + 16, 0x100000); },
       "the embedded payload's declared length 1048576 runs past the end of section \".rdata\""},
      {"declared length past 2^64",
       [](std::string& exe) { exe.replace(real_marker() + 16, 8, 8, '\xFF'); },
       "declared length 18446744073709551615 runs past the end of section"},
      {"two payloads",
       [](std::string& exe) { exe.replace(decoy_marker() + 24, 3, "WUZ"); },
       "no single embedded payload: the marker is followed by the payload magic at least twice"},
      {"only the decoy left", [](std::string& exe) { exe[real_marker()] = 'X'; }, ""},
      {"not an executable", [](std::string& exe) { exe = "WUZ" + exe; }, "not a Windows executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string exe = payload_build();
    c.damage(exe);
    if (*c.message == '\0') {
      // A lone marker counts even without the magic: the payload's own checks report that.
      EXPECT_EQ(locate_payload(exe).offset, decoy_marker() + 24);
      continue;
    }
    const std::string message = expect_refused([&] { locate_payload(exe); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// File offsets of parts of the image that the damage cases aim at.
struct Layout {
  std::size_t pe;               // "PE\0\0"
  std::size_t optional_header;
  std::size_t section_table;
  std::size_t rsrc;             // raw data of .rsrc: the root resource directory
  std::size_t first_leaf;       // data entry of the first resource
  std::size_t version;          // VS_VERSION_INFO's wLength
  std::size_t icon_group;       // GRPICONDIR
};

// Expects an undamaged image, because it calls the reader itself and a Failure would end the
// calling test. The offsets it returns hold for copies of the same bytes.
Layout layout_of(const std::string& exe) {
  Layout layout{};
  layout.pe = test::le32(exe, 0x3C);
  // The signature takes 4 bytes and the file header 20. That header stores the size of the
  // optional header at its byte 16, which is pe + 20, and the section table follows directly after
  // it.
  layout.optional_header = layout.pe + 24;
  layout.section_table = layout.optional_header + test::le16(exe, layout.pe + 20);
  const PeImage image = read_pe_image(exe);
  for (const PeSection& section : image.sections) {
    if (section.name == ".rsrc") layout.rsrc = section.raw_offset;
  }
  // Follow the first entry of each level down to a data entry.
  std::size_t directory = 0;
  // The levels are type, name and language. A directory has a 16-byte header followed by 8-byte
  // entries, and the second half of an entry is its target.
  for (int level = 0; level < 3; ++level) {
    const std::uint32_t target = test::le32(exe, layout.rsrc + directory + 16 + 4);
    // The top bit marks a subdirectory and the rest is an offset from the start of the resource
    // section, not of the file. The last target has no such bit, so masking leaves it unchanged.
    directory = target & 0x7FFFFFFF;
  }
  layout.first_leaf = layout.rsrc + directory;
  // The key is 15 UTF-16 characters, 30 bytes. The length is given because the text contains zero
  // bytes, which would otherwise end it after the "V".
  const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30);
  // Three 16-bit fields (length, value length and type) come before the key, so the block begins 6
  // bytes earlier.
  layout.version = exe.find(key) - 6;
  for (const ResourceEntry& entry : image.resources) {
    // Type 14 is RT_GROUP_ICON. The entry's data is searched for in the file to turn it into a
    // file offset.
    if (entry.type.id == 14) layout.icon_group = exe.find(entry.data);
  }
  return layout;
}

TEST(ReadPeImage, NamesTheFaultOfADamagedImage) {
  const std::string& exe = payload_build();
  const Layout l = layout_of(exe);
  // Each callable builds its damaged copy only when the loop calls it, so the shared executable is
  // never changed and one copy exists at a time.
  const struct {
    const char* label;
    std::function<std::string()> bytes;
    const char* message;
  } cases[] = {
      {"empty", [] { return std::string(); }, "not a Windows executable (no MZ signature at its start)"},
      {"text", [] { return std::string("#!/bin/sh\n"); }, "no MZ signature"},
      {"only the DOS header start", [&] { return exe.substr(0, 0x3C); },
       "the PE header offset at byte 60 lies past the end (60 bytes)"},
      {"PE header past the end", [&] { std::string e = exe; test::put_le32(e, 0x3C, 0xFFFFFFF0); return e; },
       "the PE signature and file header at byte 4294967280 lies past the end"},
      {"no PE signature", [&] { std::string e = exe; e[l.pe] = 'N'; return e; },
       "not a PE image (no PE signature at byte"},
      {"32-bit image", [&] { std::string e = exe; test::put_le16(e, l.optional_header, 0x10B); return e; },
       "not a 64-bit PE32+ image (optional header magic 0x10B)"},
      {"short optional header", [&] { std::string e = exe; test::put_le16(e, l.pe + 20, 96); return e; },
       "the optional header is 96 bytes, too short for PE32+"},
      {"section table cut", [&] { return exe.substr(0, l.section_table + 50); },
       "the section table at byte"},
      {"image cut short", [&] { return exe.substr(0, exe.size() / 2); }, ") runs past the end ("},
      {"resource directory outside", [&] {
         std::string e = exe;
         // In PE32+ the data directories start at byte 112 of the optional header, 8 bytes each,
         // and index 2 is the resource directory. Only its address is replaced here, not its size.
         test::put_le32(e, l.optional_header + 112 + 2 * 8, 0x7FFF0000);
         return e;
       },
       "the resource directory lies outside the sections' data"},
      {"resource directory loop", [&] {
         std::string e = exe;
         test::put_le32(e, l.rsrc + 16 + 4, 0x80000000);  // first type leads back to the root
         return e;
       },
       "the resource tree refers to one directory twice"},
      {"resource directory too shallow", [&] {
         std::string e = exe;
         // Clearing the subdirectory bit makes the first type entry point at data on the first
         // level, two levels too early.
         test::put_le32(e, l.rsrc + 16 + 4, test::le32(e, l.rsrc + 16 + 4) & 0x7FFFFFFF);
         return e;
       },
       "the resource tree is not three levels deep"},
      {"resource entries past the section", [&] {
         std::string e = exe;
         // Byte 14 of a directory header counts the entries with numeric ids. 65535 entries of 8
         // bytes would need 524280 bytes after the header.
         test::put_le16(e, l.rsrc + 14, 0xFFFF);
         return e;
       },
       "a resource directory's entries at byte 16 lies past the end"},
      {"resource data outside", [&] {
         std::string e = exe;
         // A data entry begins with the address of its data, so this moves the data while the tree
         // itself stays intact.
         test::put_le32(e, l.first_leaf, 0x7FFF0000);
         return e;
       },
       "lies outside the sections' data"},
      {"version node longer than its resource", [&] {
         std::string e = exe;
         test::put_le16(e, l.version, 0xFFF0);
         return e;
       },
       "the version block has a node of 65520 bytes at byte 0 that does not fit its parent"},
      {"version fixed part signature", [&] {
         std::string e = exe;
         // 6 bytes of fields, 30 of key and 2 of terminator make 38, padded to 40 for 4-byte
         // alignment. The fixed part begins there with its signature.
         test::put_le32(e, l.version + 40, 0x12345678);
         return e;
       },
       "the version block's fixed part has the signature 0x12345678 instead of 0xFEEF04BD"},
      {"icon group count", [&] {
         std::string e = exe;
         // The count is at byte 4 of the 6-byte group header. 200 entries of 14 bytes would need
         // 2800 bytes.
         test::put_le16(e, l.icon_group + 4, 200);
         return e;
       },
       "the icon group's entries at byte 6 lies past the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = c.bytes();
    const std::string message = expect_refused([&] { read_pe_image(bytes); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// Truncations and random byte changes in the headers and the resource section: the reader
// either reads the image or refuses it with a Failure. Anything else (another
// exception, a crash, reading past the bytes under a sanitizer) is a fault.
TEST(ReadPeImage, SurvivesDamageAnywhereInHeadersAndResources) {
  const std::string& exe = payload_build();
  const Layout l = layout_of(exe);
  // A fixed seed makes each run produce the same damage, so a failing round can be repeated.
  std::mt19937 random(20261216);
  // Writes one to four random bytes in [begin, end). The range must be non-empty and lie inside
  // the file, as the indexing is unchecked. A random byte may equal the one it replaces, so a
  // round can leave the image intact.
  const auto damage_range = [&](std::size_t begin, std::size_t end) {
    std::string e = exe;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      e[begin + random() % (end - begin)] = static_cast<char>(random());
    }
    return e;
  };
  int refused = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string e;
    switch (round % 3) {
      // The remainder is below the full size, so at least one byte is cut off and the result may
      // be empty.
      case 0: e = exe.substr(0, random() % exe.size()); break;
      // Covers the headers and 800 bytes from the start of the section table, room for twenty
      // 40-byte section headers.
      case 1: e = damage_range(0, l.section_table + 40 * 20); break;
      default: e = damage_range(l.rsrc, std::min(exe.size(), l.rsrc + 0x400)); break;
    }
    try {
      read_pe_image(e);
      locate_payload(e);
    } catch (const Failure&) {
      ++refused;
    }
  }
  // Guards against a loop that passes only because its damage never reached anything the reader
  // checks.
  EXPECT_GT(refused, 0);
}


// A bare PE32+ image of `count` sections whose raw data all start at one block of `block`
// bytes full of locator markers, each section `stride` bytes after the one before: a stride
// below the block's size makes them overlap.
std::string image_of_marked_sections(std::uint32_t count, std::uint32_t block, std::uint32_t stride) {
  // The optional header takes 240 bytes: 112 fixed ones and 16 directories of 8. The section table
  // thus starts at 64 + 24 + 240 = 328, and with 96 sections the data starts at 328 + 3840 = 4168.
  const std::size_t pe = 0x40, optional = pe + 24, table = optional + 240;
  const std::size_t data = table + 40 * std::size_t{count};
  std::string exe(data, '\0');
  exe[0] = 'M', exe[1] = 'Z';
  test::put_le32(exe, 0x3C, pe);
  exe.replace(pe, 4, std::string("PE\0\0", 4));
  test::put_le16(exe, pe + 4, 0x8664);
  test::put_le16(exe, pe + 6, static_cast<std::uint16_t>(count));
  test::put_le16(exe, pe + 20, 240);
  test::put_le16(exe, optional, 0x20B);
  test::put_le32(exe, optional + 108, 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = table + 40 * std::size_t{i};
    exe.replace(at, 5, ".data");
    test::put_le32(exe, at + 8, block);
    // Addresses advance by 0x1000 whatever the stride is, so two 4096-byte sections with a stride
    // of 2048 overlap in the file but not in memory.
    test::put_le32(exe, at + 12, 0x1000 + 0x1000 * i);
    test::put_le32(exe, at + 16, block);
    test::put_le32(exe, at + 20, static_cast<std::uint32_t>(data + std::size_t{stride} * i));
  }
  while (exe.size() < data + std::size_t{stride} * (count - 1) + block) exe += marker;
  return exe;
}

TEST(ReadPeImage, RefusesSectionTablesThatWouldMakeReadingSlow) {
  const struct {
    const char* label;
    std::uint32_t count, block, stride;
    const char* message;  // empty: read, and the payload located
  } cases[] = {
      {"65535 sections", 65535, 16, 16, "NumberOfSections is 65535; an image has at most 96"},
      {"2000 overlapping sections of markers", 2000, 1 << 16, 16, "NumberOfSections is 2000"},
      {"two overlapping sections", 2, 4096, 2048, "sections \".data\" and \".data\" overlap in the file"},
      {"96 sections side by side, markers throughout", 96, 4096, 4096,
       "the marker occurs 24576 times, none of them followed by the payload magic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string exe = image_of_marked_sections(c.count, c.block, c.stride);
    // Both calls share one check, so the expected message shows which limit was hit. The case with
    // 96 sections sits exactly on the allowed maximum and is refused for its markers instead.
    const std::string message = expect_refused([&] {
      read_pe_image(exe);
      locate_payload(exe);
    });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vornix::resources
