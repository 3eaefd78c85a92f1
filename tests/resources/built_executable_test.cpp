// Executables given their resources the way the packer gives a launcher its own (the
// resource section written by the library onto an image that the real linker made), read
// back with an independent PE reader (pefile): the version block, the manifest and the icon
// group, and reproducibility.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "pefile_report.h"
#include "resources/icon_file.h"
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

// What pefile sees in an executable: its report, and each resource's data by type and id.
struct Seen {
  std::string report;
  path data;  // TYPE-ID-LANGUAGE.bin for each resource

  std::string resource(int type, int id) const {
    return test::read_file(data / (std::to_string(type) + "-" + std::to_string(id) + "-0.bin"));
  }
};

Seen seen(const std::string& bytes, const std::string& name) {
  const path executable = build_root() / (name + ".exe");
  test::write_file(executable, bytes);
  Seen result{"", build_root() / (name + "-resources")};
  test::fs::create_directories(result.data);
  result.report = test::pefile_report(executable, result.data);
  return result;
}

const Seen& default_seen() {
  static const Seen image = seen(default_build(), "default");
  return image;
}

std::string version_lines(const std::string& report) {
  return test::report_lines(report, "fixed") + test::report_lines(report, "strings") +
         test::report_lines(report, "string") + test::report_lines(report, "translation");
}

const std::vector<std::pair<std::string, std::string>> kSampleStrings = {
    {"CompanyName", "\xC3\x9Cn\xC3\xAF Gm\xC3\xB6" "bH \"Quote\" back\\slash ?\?/ \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80z"},
    {"ProductName", "Vornix Viewer\xE2\x84\xA2 Pro"},
    {"FileDescription", "Vornix Viewer\xE2\x84\xA2 Pro"},
    {"ProductVersion", "3.14.159.2653"},
    {"FileVersion", "3.14.159.2653"},
    {"OriginalFilename", "Viewer \xC3\x9Cni.exe"},
    {"InternalName", "Viewer \xC3\x9Cni"},
};

TEST(BuiltExecutable, HasTheVersionBlock) {
  EXPECT_EQ(version_lines(default_seen().report), test::expected_version_lines("3.14.159.2653", kSampleStrings));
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
  // RT_MANIFEST 1: the manifest of a process.
  const std::vector<test::XmlElement> xml = test::xml_elements(default_seen().resource(24, 1));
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

// The group (RT_GROUP_ICON 1) of an executable holds the icons of the .ico file `ico`, entry
// by entry: the group's 14-byte entries are read here as the format lays them out, and each
// names an RT_ICON whose data is the image's bytes from the file.
void expect_icon_group_of(const Seen& image, const std::string& ico) {
  const std::string group = image.resource(14, 1);
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(group.substr(0, 4), std::string("\0\0\1\0", 4)) << "reserved, type 1 (icon)";
  ASSERT_EQ(test::le16(group, 4), test::le16(ico, 4));
  ASSERT_EQ(group.size(), 6 + 14 * std::size_t{test::le16(ico, 4)});
  for (std::size_t i = 0; i < test::le16(ico, 4); ++i) {
    SCOPED_TRACE(i);
    const std::size_t entry = 6 + 16 * i, in_group = 6 + 14 * i;
    const std::string data = ico.substr(test::le32(ico, entry + 12), test::le32(ico, entry + 8));
    EXPECT_EQ(group.substr(in_group, 2), ico.substr(entry, 2)) << "width and height, 0 for 256";
    EXPECT_EQ(test::le16(group, in_group + 4), 1) << "planes";
    EXPECT_EQ(test::le16(group, in_group + 6), 32) << "bits per pixel";
    EXPECT_EQ(test::le32(group, in_group + 8), data.size());
    const std::uint16_t id = test::le16(group, in_group + 12);
    EXPECT_TRUE(image.resource(3, id) == data) << "RT_ICON " << id << " holds another image";
  }
}

TEST(BuiltExecutable, HasTheSevenPngIconsInItsGroup) {
  const std::string group = default_seen().resource(14, 1);
  ASSERT_EQ(group.size(), 6u + 7 * 14);
  std::vector<int> sizes;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t in_group = 6 + 14 * i;
    EXPECT_EQ(group[in_group], group[in_group + 1]) << "square";
    const int size = static_cast<unsigned char>(group[in_group]);
    sizes.push_back(size == 0 ? 256 : size);
    EXPECT_EQ(default_seen().resource(3, test::le16(group, in_group + 12)).compare(0, 4, "\x89PNG"), 0);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
  expect_icon_group_of(default_seen(), default_icon_ico());
}

TEST(BuiltExecutable, HoldsOnlyItsOwnResourcesLanguageNeutral) {
  // Seven RT_ICON, one RT_GROUP_ICON, one RT_VERSION and one RT_MANIFEST, all numbered and
  // language neutral.
  std::istringstream lines(test::report_lines(default_seen().report, "resource"));
  std::multiset<std::string> resources;
  for (std::string line; std::getline(lines, line);) {
    resources.insert(line.substr(0, line.rfind(' ')));  // without the size
  }
  EXPECT_EQ(resources, (std::multiset<std::string>{"resource 3 1 0", "resource 3 2 0", "resource 3 3 0",
                                                   "resource 3 4 0", "resource 3 5 0", "resource 3 6 0",
                                                   "resource 3 7 0", "resource 14 1 0", "resource 16 1 0",
                                                   "resource 24 1 0"}));
}

TEST(BuiltExecutable, TakesTheUsersIcons) {
  test::TempDir pngs;
  std::vector<path> files;
  for (const int size : kIconSizes) {
    files.push_back(pngs / ("user-" + std::to_string(size) + ".png"));
    test::write_file(files.back(), test::png_image(size, size));
  }
  const std::string from_pngs = icon_from_pngs(files, test::read_file);
  expect_icon_group_of(
      seen(test::build_executable(build_root() / "user-pngs", sample_settings(), from_pngs), "user-pngs"),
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
  const std::string checked = checked_ico(pngs / "user.ico", test::read_file);
  expect_icon_group_of(
      seen(test::build_executable(build_root() / "user-ico", sample_settings(), checked), "user-ico"), checked);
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
  ASSERT_EQ(other.size(), default_build().size());
  test::write_file(build_root() / "original.exe", default_build());
  test::write_file(build_root() / "renamed.exe", other);
  EXPECT_EQ(test::differences_beyond_the_name(build_root() / "original.exe", build_root() / "renamed.exe",
                                              renamed.file_name),
            "");
}

}  // namespace
}  // namespace vornix::resources
