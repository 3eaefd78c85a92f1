/*
 * Builds the bytes of a resource section directly, without a resource compiler. resource_section
 * splits the icon into its images and a group that names them, adds the version block and the
 * manifest, and hands the list to resource_tree, which lays out directories and data. Offsets
 * between directories count from the section's start, but data is located by RVA, so the result is
 * valid only at the `section_rva` it was built for.
 */
#include "resources/resource_section.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "resources/embedded_files.h"
#include "resources/little_endian.h"
#include "resources/pe_image.h"
#include "resources/unicode_text.h"

namespace vornix::resources {
namespace {

using little_endian::get32;
using little_endian::put16;
using little_endian::put32;
using little_endian::set16;

constexpr std::uint16_t kNeutralLanguage = 0;
// The high bit of an entry's offset says that it leads to another directory; without it the offset
// leads to a data entry.
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000;
constexpr std::size_t kDirectoryBytes = 16;
constexpr std::size_t kDirectoryEntryBytes = 8;
constexpr std::size_t kDataEntryBytes = 16;
constexpr std::size_t kIcoHeaderBytes = 6;
constexpr std::size_t kIcoEntryBytes = 16;

// Aligns relative to the start of `out`, so the padding still holds in a larger buffer only if
// `out` is placed there on such a boundary.
void pad(std::string& out, std::size_t alignment) {
  while (out.size() % alignment != 0) out += '\0';
}
void put_utf16z(std::string& out, const std::u16string& text) {
  for (const char16_t unit : text) put16(out, unit);
  put16(out, 0);
}

// One node of a version block: wLength, wValueLength, wType, the key, padding, the value,
// then the children, each starting on a 4-byte boundary. `value_length` is in the unit
// that the node's type implies (bytes for binary values, UTF-16 units for text).
std::string version_node(const std::u16string& key, std::uint16_t type, const std::string& value,
                         std::size_t value_length, const std::vector<std::string>& children) {
  // Reserves the three 16-bit header fields, filled in at the end when the length is known. For
  // the key "Translation" the header and the key with its zero take 6 + 24 = 30 bytes, padding
  // makes 32, and a 4-byte value gives wLength 36.
  std::string node(6, '\0');
  put_utf16z(node, key);
  pad(node, 4);
  node += value;
  for (const std::string& child : children) {
    // Padding goes before each child, not after the last, so wLength ends with the last child's
    // own bytes.
    pad(node, 4);
    node += child;
  }
  set16(node, 0, static_cast<std::uint32_t>(node.size()));
  set16(node, 2, static_cast<std::uint32_t>(value_length));
  set16(node, 4, type);
  return node;
}

constexpr std::uint16_t kBinaryNode = 0;
constexpr std::uint16_t kTextNode = 1;

std::string text_value(const std::string& utf8) {
  const std::u16string units = *utf8_to_utf16(utf8);  // checked by version_strings
  std::string value;
  put_utf16z(value, units);
  return value;
}

// Widens char by char, which is right only for ASCII.
std::u16string ascii16(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

struct Resource {
  std::uint16_t type;
  std::uint16_t id;
  std::string data;
};

// The resource directory tree (type, name, language), then the data entries, then the data,
// each datum on an 8-byte boundary. Resources sorted by type and id, one language each.
std::string resource_tree(std::vector<Resource> resources, std::uint32_t section_rva) {
  // Holds pointers into `resources`, which must not change from here on. The map's order and the
  // sort below give the ascending ids that the format demands of directory entries.
  std::map<std::uint16_t, std::vector<const Resource*>> by_type;
  for (const Resource& resource : resources) by_type[resource.type].push_back(&resource);
  for (auto& [type, list] : by_type) {
    std::sort(list.begin(), list.end(), [](const Resource* a, const Resource* b) { return a->id < b->id; });
  }
  // All table sizes are needed first, because entries point forward to tables not yet built. Five
  // resources of four types give 48 bytes of root, 104 of names and 120 of languages, so data
  // entries start at 272 and data at 352.
  const std::size_t count = resources.size();
  const std::size_t root_bytes = kDirectoryBytes + by_type.size() * kDirectoryEntryBytes;
  std::size_t names_bytes = 0;
  for (const auto& [type, list] : by_type) names_bytes += kDirectoryBytes + list.size() * kDirectoryEntryBytes;
  const std::size_t languages_bytes = count * (kDirectoryBytes + kDirectoryEntryBytes);
  const std::size_t data_entries_at = root_bytes + names_bytes + languages_bytes;
  const std::size_t data_at = data_entries_at + count * kDataEntryBytes;

  std::string root, names, languages, data_entries, data;
  const auto directory = [](std::string& out, std::size_t entries) {
    put32(out, 0);  // characteristics
    put32(out, 0);  // time stamp
    put32(out, 0);  // version
    put16(out, 0);  // named entries
    put16(out, static_cast<std::uint32_t>(entries));
  };
  directory(root, by_type.size());
  // These cursors hold the offsets that the next table of each level will have; each must advance
  // by exactly what is appended, or later entries point to the wrong place.
  std::size_t next_name = root_bytes;
  std::size_t next_language = root_bytes + names_bytes;
  std::size_t next_data_entry = data_entries_at;
  for (const auto& [type, list] : by_type) {
    put32(root, type);
    put32(root, static_cast<std::uint32_t>(next_name) | kSubdirectoryFlag);
    directory(names, list.size());
    next_name += kDirectoryBytes + list.size() * kDirectoryEntryBytes;
    for (const Resource* resource : list) {
      put32(names, resource->id);
      put32(names, static_cast<std::uint32_t>(next_language) | kSubdirectoryFlag);
      directory(languages, 1);
      put32(languages, kNeutralLanguage);
      put32(languages, static_cast<std::uint32_t>(next_data_entry));
      next_language += kDirectoryBytes + kDirectoryEntryBytes;
      next_data_entry += kDataEntryBytes;

      // The tables are a multiple of 8 bytes long, so `data` and the section align alike.
      pad(data, 8);
      // Taken after the padding and before the datum is appended, so data.size() is where the
      // datum starts. With section_rva 0x5000 and data_at 352 (0x160), the first one lies at
      // 0x5160.
      put32(data_entries, section_rva + static_cast<std::uint32_t>(data_at + data.size()));
      data += resource->data;
      put32(data_entries, static_cast<std::uint32_t>(resource->data.size()));
      put32(data_entries, 0);  // code page
      put32(data_entries, 0);  // reserved
    }
  }
  // Must be the order in which the offsets above were computed.
  return root + names + languages + data_entries + data;
}

}  // namespace

std::string version_block(const ExecutableSettings& settings) {
  const auto strings = version_strings(settings);
  const std::array<std::uint16_t, 4> v = parse_version(settings.version);
  const std::uint32_t version_ms = static_cast<std::uint32_t>(v[0]) << 16 | v[1];
  const std::uint32_t version_ls = static_cast<std::uint32_t>(v[2]) << 16 | v[3];
  std::string fixed;
  // The 13 words of VS_FIXEDFILEINFO, 52 bytes: signature, structure version, then the version
  // pair twice, for the file and for the product.
  for (const std::uint32_t field : {0xFEEF04BDu, 0x10000u, version_ms, version_ls, version_ms, version_ls,
                                    0x3Fu, 0u, 4u, 1u, 0u, 0u, 0u}) {
    put32(fixed, field);
  }

  std::vector<std::string> string_nodes;
  for (const auto& [key, value] : strings) {
    // The text includes its ending zero, so the value length does too: "1.0" has 8 bytes and
    // counts as 4 units.
    const std::string text = text_value(value);
    string_nodes.push_back(version_node(ascii16(key.c_str()), kTextNode, text, text.size() / 2, {}));
  }
  // Nodes are built from the inside out, since a node's length covers its finished children.
  const std::string table = version_node(u"000004b0", kTextNode, "", 0, string_nodes);
  const std::string string_file_info = version_node(u"StringFileInfo", kTextNode, "", 0, {table});
  std::string translation;
  put16(translation, 0x0000);
  put16(translation, 0x04B0);
  const std::string var = version_node(u"Translation", kBinaryNode, translation, translation.size(), {});
  const std::string var_file_info = version_node(u"VarFileInfo", kTextNode, "", 0, {var});
  return version_node(u"VS_VERSION_INFO", kBinaryNode, fixed, fixed.size(), {string_file_info, var_file_info});
}

std::string resource_section(const ExecutableSettings& settings, const std::string& icon,
                             std::uint32_t section_rva) {
  std::vector<Resource> resources;
  // The icon group: the .ico's header, and each directory entry with the image's offset
  // replaced by its RT_ICON id (14 bytes instead of 16). icon_file.h checked the file.
  const std::size_t image_count = static_cast<unsigned char>(icon.at(4)) | static_cast<unsigned char>(icon.at(5)) << 8;
  // The header is copied with its image count, so the loop must append exactly one group entry per
  // image.
  std::string group = icon.substr(0, kIcoHeaderBytes);
  for (std::size_t i = 0; i < image_count; ++i) {
    const std::size_t entry = kIcoHeaderBytes + i * kIcoEntryBytes;
    const std::uint32_t size = get32(icon, entry + 8);
    const std::uint32_t offset = get32(icon, entry + 12);
    const auto id = static_cast<std::uint16_t>(i + 1);
    resources.push_back({kRtIcon, id, icon.substr(offset, size)});
    // The first 12 bytes run up to and include the image's size; the 4-byte file offset after them
    // gives way to the 2-byte id. Ids start at 1, so the third image gets id 3.
    group += icon.substr(entry, 12);
    put16(group, id);
  }
  resources.push_back({kRtGroupIcon, 1, group});
  resources.push_back({kRtVersion, 1, version_block(settings)});
  resources.push_back({kRtManifest, 1, launcher_manifest()});
  return resource_tree(std::move(resources), section_rva);
}

std::string launcher_manifest() { return std::string(embedded::launcher_manifest()); }

}  // namespace vornix::resources
