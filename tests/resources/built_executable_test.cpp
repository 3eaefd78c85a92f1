// Executables given their resources the way the packer gives a launcher its own (the
// resource section written by the library onto an image that the real linker made), read
// back with the PE reader: the version block, the manifest and the icon group, and
// reproducibility.
#include <gtest/gtest.h>

#include <set>

#include "resources/icon_file.h"
#include "resources/pe_image.h"
#include "resources/resource_section.h"
#include "support.h"
#include "xml_elements.h"

namespace vornix::resources {
namespace {

using test::fs::path;

// Names that need every escape: non-ASCII of one to four UTF-8 bytes, quotes, backslashes,
// a would-be trigraph, and letters right after escaped characters.
ExecutableSettings sample_settings() {
  ExecutableSettings settings;
  settings.company = "\xC3\x9Cn\xC3\xAF Gm\xC3\xB6" "bH \"Quote\" back\\slash ?\?/ \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80z";
  settings.product = "Vornix Viewer\xE2\x84\xA2 Pro";
  settings.version = "3.14.159.2653";
  settings.file_name = "Viewer \xC3\x9Cni.exe";
  return settings;
}

// One folder for all the builds of this test program, removed at exit.
const test::TempDir& build_root() {
  static const test::TempDir root;
  return root;
}

const std::string& default_build() {
  static const std::string exe =
      test::build_executable(build_root() / "default", sample_settings(), default_icon_ico());
  return exe;
}

const PeImage& default_image() {
  static const PeImage image = read_pe_image(default_build());
  return image;
}

TEST(BuiltExecutable, HasTheVersionBlock) {
  const PeImage& image = default_image();
  ASSERT_TRUE(image.version.has_value());
  const FixedFileInfo& fixed = image.version->fixed;
  EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.struct_version, 0x10000u);
  EXPECT_EQ(fixed.file_version_ms, (3u << 16) | 14);
  EXPECT_EQ(fixed.file_version_ls, (159u << 16) | 2653);
  EXPECT_EQ(fixed.product_version_ms, (3u << 16) | 14);
  EXPECT_EQ(fixed.product_version_ls, (159u << 16) | 2653);
  EXPECT_EQ(fixed.file_flags_mask, 0x3Fu);
  EXPECT_EQ(fixed.file_flags, 0u);
  EXPECT_EQ(fixed.file_os, 4u);    // VOS__WINDOWS32
  EXPECT_EQ(fixed.file_type, 1u);  // VFT_APP
  EXPECT_EQ(fixed.file_subtype, 0u);
  EXPECT_EQ(fixed.file_date_ms, 0u);
  EXPECT_EQ(fixed.file_date_ls, 0u);

  const ExecutableSettings settings = sample_settings();
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"CompanyName", test::utf16(settings.company)},
      {u"ProductName", u"Vornix Viewer\u2122 Pro"},
      {u"FileDescription", u"Vornix Viewer\u2122 Pro"},
      {u"ProductVersion", u"3.14.159.2653"},
      {u"FileVersion", u"3.14.159.2653"},
      {u"OriginalFilename", u"Viewer \u00DCni.exe"},
      {u"InternalName", u"Viewer \u00DCni"},
  };
  EXPECT_EQ(test::utf16(settings.company),
            u"\u00DCn\u00EF Gm\u00F6bH \"Quote\" back\\slash ?\?/ \u6F22\u5B57 \U0001F600z");
  ASSERT_EQ(image.version->string_tables.size(), 1u);
  EXPECT_EQ(image.version->string_tables[0].key, u"000004b0");
  EXPECT_EQ(image.version->string_tables[0].strings, expected);
  using Translation = std::pair<std::uint16_t, std::uint16_t>;
  EXPECT_EQ(image.version->translations, (std::vector<Translation>{{0x0000, 0x04B0}}));
}

std::vector<const test::XmlElement*> at(const std::vector<test::XmlElement>& elements, const std::string& path) {
  std::vector<const test::XmlElement*> found;
  for (const test::XmlElement& element : elements) {
    if (element.path == path) found.push_back(&element);
  }
  return found;
}

using Attributes = std::map<std::string, std::string>;

TEST(BuiltExecutable, CarriesTheLauncherManifest) {
  const PeImage& image = default_image();
  ASSERT_TRUE(image.manifest.has_value());
  EXPECT_EQ(*image.manifest, launcher_manifest());

  const std::vector<test::XmlElement> xml = test::xml_elements(*image.manifest);
  const auto one = [&](const std::string& path) -> const test::XmlElement& {
    const auto found = at(xml, path);
    if (found.size() != 1) throw std::runtime_error(path + " occurs " + std::to_string(found.size()) + " times");
    return *found[0];
  };
  EXPECT_EQ(one("assembly").attributes,
            (Attributes{{"xmlns", "urn:schemas-microsoft-com:asm.v1"}, {"manifestVersion", "1.0"}}));
  EXPECT_EQ(one("assembly/assemblyIdentity").attributes,
            (Attributes{{"type", "win32"}, {"name", "Mini"}, {"version", "1.0.0.0"}}));

  EXPECT_EQ(one("assembly/compatibility").attributes.at("xmlns"), "urn:schemas-microsoft-com:compatibility.v1");
  std::vector<std::string> supported;
  for (const test::XmlElement* os : at(xml, "assembly/compatibility/application/supportedOS")) {
    supported.push_back(os->attributes.at("Id"));
  }
  EXPECT_EQ(supported, (std::vector<std::string>{
                           "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
                           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10
                       }));

  EXPECT_EQ(one("assembly/application").attributes.at("xmlns"), "urn:schemas-microsoft-com:asm.v3");
  const test::XmlElement& long_paths = one("assembly/application/windowsSettings/longPathAware");
  EXPECT_EQ(long_paths.attributes.at("xmlns"), "http://schemas.microsoft.com/SMI/2016/WindowsSettings");
  EXPECT_EQ(long_paths.text, "true");

  EXPECT_EQ(one("assembly/dependency/dependentAssembly/assemblyIdentity").attributes,
            (Attributes{{"type", "win32"},
                        {"name", "Microsoft.Windows.Common-Controls"},
                        {"version", "6.0.0.0"},
                        {"processorArchitecture", "*"},
                        {"publicKeyToken", "6595b64144ccf1df"},
                        {"language", "*"}}));

  EXPECT_EQ(one("assembly/trustInfo").attributes.at("xmlns"), "urn:schemas-microsoft-com:asm.v3");
  EXPECT_EQ(one("assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel").attributes,
            (Attributes{{"level", "asInvoker"}, {"uiAccess", "false"}}));
}

const ResourceEntry& icon_resource(const PeImage& image, std::uint16_t id) {
  for (const ResourceEntry& entry : image.resources) {
    if (entry.type.name.empty() && entry.type.id == 3 && entry.name.name.empty() && entry.name.id == id) {
      return entry;
    }
  }
  throw std::runtime_error("no RT_ICON " + std::to_string(id));
}

// The group of `image` holds the icons of the .ico file `ico`, entry by entry.
void expect_icon_group_of(const PeImage& image, const std::string& ico) {
  ASSERT_TRUE(image.icon_group.has_value());
  const std::vector<IconGroupEntry>& group = *image.icon_group;
  ASSERT_EQ(group.size(), test::le16(ico, 4));
  for (std::size_t i = 0; i < group.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t entry = 6 + 16 * i;
    const std::string data = ico.substr(test::le32(ico, entry + 12), test::le32(ico, entry + 8));
    EXPECT_EQ(group[i].width, static_cast<unsigned char>(ico[entry]) == 0 ? 256 : static_cast<unsigned char>(ico[entry]));
    EXPECT_EQ(group[i].height, static_cast<unsigned char>(ico[entry + 1]) == 0 ? 256 : static_cast<unsigned char>(ico[entry + 1]));
    EXPECT_EQ(group[i].planes, 1);
    EXPECT_EQ(group[i].bit_count, 32);
    EXPECT_EQ(group[i].bytes, data.size());
    ASSERT_TRUE(group[i].icon_found);
    EXPECT_EQ(group[i].png, data.compare(0, 4, "\x89PNG") == 0);
    EXPECT_EQ(icon_resource(image, group[i].icon_id).data, data);
  }
}

TEST(BuiltExecutable, HasTheSevenPngIconsInItsGroup) {
  const PeImage& image = default_image();
  ASSERT_TRUE(image.icon_group.has_value());
  std::vector<int> sizes;
  for (const IconGroupEntry& entry : *image.icon_group) {
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_TRUE(entry.png);
    sizes.push_back(entry.width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
  expect_icon_group_of(image, default_icon_ico());
}

TEST(BuiltExecutable, HoldsOnlyItsOwnResourcesLanguageNeutral) {
  std::multiset<int> types;
  for (const ResourceEntry& entry : default_image().resources) {
    EXPECT_TRUE(entry.type.name.empty());
    EXPECT_TRUE(entry.name.name.empty());
    EXPECT_EQ(entry.language, 0);
    types.insert(entry.type.id);
  }
  // Seven RT_ICON, one RT_GROUP_ICON, one RT_VERSION, one RT_MANIFEST.
  EXPECT_EQ(types, (std::multiset<int>{3, 3, 3, 3, 3, 3, 3, 14, 16, 24}));
}

TEST(BuiltExecutable, TakesTheUsersIcons) {
  test::TempDir pngs;
  std::vector<path> files;
  for (const int size : kIconSizes) {
    files.push_back(pngs / ("user-" + std::to_string(size) + ".png"));
    test::write_file(files.back(), test::png_image(size, size));
  }
  const std::string from_pngs = icon_from_pngs(files);
  expect_icon_group_of(
      read_pe_image(test::build_executable(build_root() / "user-pngs", sample_settings(), from_pngs)),
      from_pngs);

  // A user's icon file with a bitmap image next to a PNG one goes in as it is.
  std::string ico = std::string("\0\0\1\0\2\0", 6) + std::string(32, '\0');
  std::string bitmap(40, '\0');
  test::put_le32(bitmap, 0, 40);
  test::put_le32(bitmap, 4, 16);
  test::put_le32(bitmap, 8, 32);
  test::put_le16(bitmap, 12, 1);
  test::put_le16(bitmap, 14, 32);
  bitmap += std::string(16 * 16 * 4 + 16 * 4, '\x7F');
  const std::string png = test::png_image(48, 48);
  using Image = std::tuple<int, int, const std::string*>;  // entry, size, bytes
  for (const auto& [index, size, data] : {Image{0, 16, &bitmap}, Image{1, 48, &png}}) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(index);
    ico[entry] = ico[entry + 1] = static_cast<char>(size);
    test::put_le16(ico, entry + 4, 1);
    test::put_le16(ico, entry + 6, 32);
    test::put_le32(ico, entry + 8, static_cast<std::uint32_t>(data->size()));
    test::put_le32(ico, entry + 12, static_cast<std::uint32_t>(ico.size()));
    ico += *data;
  }
  test::write_file(pngs / "user.ico", ico);
  const std::string checked = checked_ico(pngs / "user.ico");
  expect_icon_group_of(
      read_pe_image(test::build_executable(build_root() / "user-ico", sample_settings(), checked)), checked);
}

TEST(BuiltExecutable, IsReproducible) {
  // The same inputs in another folder give the same bytes: no time stamp, no path.
  EXPECT_TRUE(test::build_executable(build_root() / "again" / "elsewhere", sample_settings(),
                                     default_icon_ico()) == default_build());

  // Another file name of the same length changes the version block's names and, with them,
  // the image checksum; nothing else.
  ExecutableSettings renamed = sample_settings();
  renamed.file_name = "Viewer \xC3\x96ni.exe";
  const std::string other = test::build_executable(build_root() / "renamed", renamed, default_icon_ico());
  const std::string& original = default_build();
  ASSERT_EQ(other.size(), original.size());
  const PeImage& image = default_image();
  const auto rsrc = std::find_if(image.sections.begin(), image.sections.end(),
                                 [](const PeSection& s) { return s.name == ".rsrc"; });
  ASSERT_NE(rsrc, image.sections.end());
  const std::size_t checksum = test::le32(original, 0x3C) + 24 + 64;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (original[i] == other[i]) continue;
    const bool in_rsrc = i >= rsrc->raw_offset && i < rsrc->raw_offset + std::size_t{rsrc->raw_size};
    const bool in_checksum = i >= checksum && i < checksum + 4;
    ASSERT_TRUE(in_rsrc || in_checksum) << "byte " << i << " differs";
  }
  auto strings = image.version->string_tables[0].strings;
  strings[5].second = u"Viewer \u00D6ni.exe";
  strings[6].second = u"Viewer \u00D6ni";
  EXPECT_EQ(read_pe_image(other).version->string_tables[0].strings, strings);
}

}  // namespace
}  // namespace vornix::resources
