// Reading a 64-bit Windows executable (PE32+) from its bytes: the header settings, the
// sections, the resources a launcher carries (version block, manifest, icon group), and
// where its embedded payload lies. Every field is checked against the bytes before it is
// used, so any file may be given; what does not hold together is an input Failure that
// says what is wrong and where.
#ifndef VORNIX_RESOURCES_PE_IMAGE_H
#define VORNIX_RESOURCES_PE_IMAGE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornix::resources {

// Resource types, and the data directory of the resources, as the PE format numbers them.
inline constexpr std::uint16_t kRtIcon = 3;
inline constexpr std::uint16_t kRtGroupIcon = 14;
inline constexpr std::uint16_t kRtVersion = 16;
inline constexpr std::uint16_t kRtManifest = 24;
inline constexpr std::size_t kExportDirectory = 0;
inline constexpr std::size_t kResourceDirectory = 2;
inline constexpr std::size_t kCertificateDirectory = 4;

// Offsets of the PE32+ optional header's fields, from its start; the reader and the writer
// both take them from here.
namespace optional_header {
inline constexpr std::size_t kSizeOfInitializedData = 8;
inline constexpr std::size_t kImageBase = 24;
inline constexpr std::size_t kSectionAlignment = 32;
inline constexpr std::size_t kFileAlignment = 36;
inline constexpr std::size_t kMajorSubsystemVersion = 48;
inline constexpr std::size_t kMinorSubsystemVersion = 50;
inline constexpr std::size_t kSizeOfImage = 56;
inline constexpr std::size_t kSizeOfHeaders = 60;
inline constexpr std::size_t kCheckSum = 64;
inline constexpr std::size_t kSubsystem = 68;
inline constexpr std::size_t kDllCharacteristics = 70;
inline constexpr std::size_t kSizeOfStackReserve = 72;
inline constexpr std::size_t kSizeOfStackCommit = 80;
inline constexpr std::size_t kNumberOfRvaAndSizes = 108;
// The fixed part ends here; NumberOfRvaAndSizes data directories of 8 bytes follow.
inline constexpr std::size_t kDataDirectories = 112;
}  // namespace optional_header

struct PeSection {
  std::string name;  // the 8-byte field without its trailing NULs
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;  // PointerToRawData
  std::uint32_t raw_size = 0;    // SizeOfRawData
  std::uint32_t characteristics = 0;
};

// A resource's type or name: a number, or a string when `name` is not empty.
struct ResourceKey {
  std::uint16_t id = 0;
  std::u16string name;
};

struct ResourceEntry {
  ResourceKey type;
  ResourceKey name;
  std::uint16_t language = 0;
  std::uint32_t code_page = 0;
  std::string data;  // the resource's bytes
};

// VS_FIXEDFILEINFO, field by field.
struct FixedFileInfo {
  std::uint32_t signature = 0;  // 0xFEEF04BD
  std::uint32_t struct_version = 0;
  std::uint32_t file_version_ms = 0;
  std::uint32_t file_version_ls = 0;
  std::uint32_t product_version_ms = 0;
  std::uint32_t product_version_ls = 0;
  std::uint32_t file_flags_mask = 0;
  std::uint32_t file_flags = 0;
  std::uint32_t file_os = 0;
  std::uint32_t file_type = 0;
  std::uint32_t file_subtype = 0;
  std::uint32_t file_date_ms = 0;
  std::uint32_t file_date_ls = 0;
};

struct StringTable {
  std::u16string key;  // language and code page as eight hex digits, such as u"000004b0"
  std::vector<std::pair<std::u16string, std::u16string>> strings;  // in file order
};

struct VersionInfo {
  FixedFileInfo fixed;
  std::vector<StringTable> string_tables;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;  // language, code page
};

struct IconGroupEntry {
  int width = 0;   // 256 where the entry says 0
  int height = 0;
  int colour_count = 0;
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t bytes = 0;  // the size the entry gives for its image
  std::uint16_t icon_id = 0;
  bool icon_found = false;  // an RT_ICON resource of that id exists
  bool png = false;         // and begins with the PNG signature
};

struct PeImage {
  std::uint16_t machine = 0;  // 0x8664 for x86-64
  std::uint32_t time_date_stamp = 0;
  std::uint16_t characteristics = 0;
  std::uint64_t image_base = 0;
  std::uint32_t checksum = 0;
  std::uint16_t major_subsystem_version = 0;
  std::uint16_t minor_subsystem_version = 0;
  std::uint16_t subsystem = 0;  // 2: Windows GUI, 3: console
  std::uint16_t dll_characteristics = 0;
  std::uint64_t stack_reserve = 0;
  std::uint64_t stack_commit = 0;
  std::vector<PeSection> sections;
  std::vector<ResourceEntry> resources;  // every leaf of the resource tree, in tree order
  // The first of each kind: RT_VERSION (16), RT_MANIFEST (24) of id 1, RT_GROUP_ICON (14) of
  // id 1 with the RT_ICON (3) entries it names. Absent when the image has none.
  std::optional<VersionInfo> version;
  std::optional<std::string> manifest;
  std::optional<std::vector<IconGroupEntry>> icon_group;
};

// An image's bytes, read by ranges, so that a large file need not be in memory whole.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual std::uint64_t size() const = 0;
  // The bytes [at, at + length), which the caller has checked lie inside size().
  virtual std::string read(std::uint64_t at, std::size_t length) const = 0;
};

// Bytes that are in memory already.
class MemoryImageBytes : public ImageBytes {
 public:
  explicit MemoryImageBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::string read(std::uint64_t at, std::size_t length) const override {
    return std::string(bytes_.substr(static_cast<std::size_t>(at), length));
  }

 private:
  std::string_view bytes_;
};

// Calls `found` with the offset of each place in [begin, end) where `marker` begins (it may
// run on past `end`), in order, until `found` returns false. Reads the bytes in pieces of a
// few MiB, each once.
void find_each(const ImageBytes& bytes, std::uint64_t begin, std::uint64_t end, std::string_view marker,
               const std::function<bool(std::uint64_t)>& found);

// Parses the headers, the section table and the resource tree. Throws an input Failure when the
// bytes are not a PE32+ image or any part that is read lies outside them or contradicts itself.
// Reads the headers and the resources, not the rest of the sections' data.
PeImage read_pe_image(const ImageBytes& bytes);
PeImage read_pe_image(std::string_view bytes);

struct PayloadLocation {
  std::uint64_t offset = 0;           // file offset of the payload ("WUZ" + stream)
  std::uint64_t declared_length = 0;  // bytes after the magic that the launcher may read
  std::string section;                // the section that holds it; empty: after the image
  // The version of the image locator (format/payload_locator.h); absent when no section but
  // the payload's holds one. When it is above PAYLOAD_LOCATOR_VERSION, nothing else of the
  // location is known: offset is the file's size, declared_length 0.
  std::optional<std::uint32_t> locator_version;
};

// Finds the payload that a launcher carries. In a section's raw data: after the locator
// marker "VornixOnefilePld" and the declared input length (8 bytes, little-endian); when
// the marker occurs more than once, the one followed by the payload magic counts. When no
// section holds that marker, after the image: at the file offset that the image locator
// ("VornixOnefileLoc", once in the sections) gives, where the same header must stand. The
// locator's version is read in either case (but from the payload's own section).
// Throws an input Failure when the bytes are not a PE32+ image, no marker (or no single one) is
// found, or the magic and declared length do not fit in the section after the marker (in
// the file, after the image).
PayloadLocation locate_payload(const ImageBytes& bytes);
PayloadLocation locate_payload(std::string_view bytes);

// Why `bytes` cannot be the application library that a launcher loads and calls: a 64-bit
// x86-64 PE DLL that exports "run_code". Empty when it is one. The reason is one phrase:
// "not a PE file (...)", "built for ..., not for 64-bit x86-64", "a program, not a DLL",
// "it exports no function named run_code" or "its export table is damaged: ...". The export
// table, its name, ordinal and address tables and every name must lie inside the range its
// data directory gives (where linkers put them), so the check reads the headers and that
// range alone.
std::string library_problem(const ImageBytes& bytes);
std::string library_problem(std::string_view bytes);

// Why `bytes` cannot be a program that a launcher starts in program mode: a 64-bit x86-64 PE
// image without the DLL flag. Empty when it is one. The reasons are library_problem's
// "not a PE file (...)", "built for ..." and "a damaged PE file: ...", or "a DLL, not a
// program". Reads the headers alone.
std::string program_problem(const ImageBytes& bytes);
std::string program_problem(std::string_view bytes);

// Whether an application of this (file or entry) name is a program rather than a library:
// it ends in ".exe", case ignored, as the launcher decides.
bool names_program(std::u16string_view name);

// The file range [first, second) of the export table that library_problem reads, when the
// headers in `bytes` (which may hold the start of the file alone) are sound and name one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> export_table_range(const ImageBytes& bytes);

// A library_problem check of bytes that arrive in order, such as an entry decoded from a
// payload, that keeps only the first kHeaderBytes and the export table's range.
class StreamedLibraryCheck {
 public:
  static constexpr std::uint64_t kHeaderBytes = 64 * 1024;
  explicit StreamedLibraryCheck(std::uint64_t size) : size_(size) {}
  void add(std::string_view piece);
  // Once every byte was added: library_problem, or program_problem, of the bytes.
  std::string problem() const;
  std::string program_problem() const;

 private:
  std::uint64_t size_;
  std::uint64_t seen_ = 0;
  std::string head_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> exports_;
  std::string export_bytes_;
};

// File offsets of the optional header's fields that a finished image may have rewritten, and
// the certificate table (data directory 4, whose address is a file offset, not an RVA; zero
// when the image is not signed). Throws an input Failure when the bytes are not a PE32+ image.
struct PeFieldOffsets {
  std::uint64_t checksum = 0;
  std::uint64_t subsystem = 0;
  std::uint32_t certificate_table_offset = 0;
  std::uint32_t certificate_table_size = 0;
};
PeFieldOffsets pe_field_offsets(const ImageBytes& bytes);
PeFieldOffsets pe_field_offsets(std::string_view bytes);

// The optional header's CheckSum as Windows computes it: the 16-bit one's-complement-style sum
// of the file with the CheckSum field itself taken as zero, plus the file's length. Bytes that
// hold no PE header are summed whole.
std::uint32_t compute_pe_checksum(const ImageBytes& image);
std::uint32_t compute_pe_checksum(std::string_view image);
std::uint32_t compute_pe_checksum(const std::vector<unsigned char>& image);

// The same sum over bytes that come in pieces of any length, for an image written or read in
// pieces. `checksum_field` is the file offset of the CheckSum field, whose bytes are skipped.
class PeChecksum {
 public:
  explicit PeChecksum(std::uint64_t checksum_field) : skipped_(checksum_field) {}
  void add(std::string_view piece);
  std::uint32_t value() const;  // of the bytes added so far

 private:
  std::uint64_t skipped_;
  std::uint64_t length_ = 0;
  std::uint64_t sum_ = 0;
  int odd_ = -1;  // the low byte of a word whose high byte has not come yet
};

}  // namespace vornix::resources

#endif
