// Changing a linked 64-bit Windows image (PE32+) in memory: sections added after the last
// one, data directories, fields found by their markers, and the header fields that follow
// from all that. What a prebuilt launcher image becomes a launcher through. A section's data
// may also stay outside, to be streamed into the file as the image is written, so that an
// image of any size is written in bounded memory.
#ifndef VORNIX_RESOURCES_PE_WRITER_H
#define VORNIX_RESOURCES_PE_WRITER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::resources {

inline constexpr std::uint32_t kSectionReadOnlyData = 0x40000040;  // initialized data, readable

class PeImageWriter {
 public:
  // Takes the image's bytes. Throws an input Failure unless they are a PE32+ image whose file
  // ends with its last section's raw data (no symbol table or other bytes after it: a
  // section added there would cover them).
  explicit PeImageWriter(std::string image);

  // The address that the next added section gets.
  std::uint32_t next_section_rva() const;

  // Appends a section with `data` (its virtual size) at next_section_rva(), its raw data at
  // the end of the file padded to the file alignment; counts it in NumberOfSections,
  // SizeOfImage and, for initialized data, SizeOfInitializedData. Returns its RVA. Throws
  // an input Failure when the headers have no room for another section entry or the image
  // would pass 4 GiB.
  std::uint32_t append_section(std::string_view name, const std::string& data, std::uint32_t characteristics);

  // The same for a section of `size` bytes whose data write_to asks for when it gets there.
  std::uint32_t append_streamed_section(std::string_view name, std::uint64_t size, std::uint32_t characteristics);

  // Data of `size` bytes after the last section, outside the image: the loader maps none of
  // it and no header counts it. write_to asks for it, as for a streamed section, after the
  // sections. Returns its file offset. Only as the last thing added: no section follows it.
  std::uint64_t append_streamed_data(std::uint64_t size);

  // The size of the file that write_to writes.
  std::uint64_t file_size() const { return end_; }

  void set_data_directory(std::size_t index, std::uint32_t rva, std::uint32_t size);

  // The file offset of the one place inside a section's raw data where `marker` begins, so
  // that what follows it can be written. Throws an input Failure naming the marker when it is
  // in no section or in more than one place. Only before a streamed section is added.
  std::size_t find_marker(std::string_view marker) const;

  // Overwrites bytes inside the image (file offsets), before the first streamed section.
  void write(std::size_t offset, std::string_view bytes);

  // The finished image: its CheckSum field set to compute_pe_checksum. Only for an image
  // without streamed sections.
  std::string finish() &&;

  // Passes the finished image to `out` in file order, piece by piece; for each streamed
  // section, calls `stream` with its size and a function through which it must pass exactly
  // that many bytes. Returns the image's CheckSum: `out` got the field as it was, and the
  // caller stores the value at checksum_offset(). Throws an internal Failure when `stream` passes
  // a different number of bytes.
  using Output = std::function<void(std::string_view)>;
  std::uint32_t write_to(const Output& out, const std::function<void(std::uint64_t, const Output&)>& stream) const;
  std::uint64_t checksum_offset() const;

 private:
  struct Placement {
    std::uint32_t rva;
    std::uint64_t raw_offset;
    std::uint64_t raw_size;
  };
  Placement add_section_entry(std::string_view name, std::uint64_t size, std::uint32_t characteristics);

  // Sections added after a streamed one: their place in the file, and their data unless
  // streamed.
  struct LaterSection {
    std::uint64_t raw_offset;
    std::uint64_t size;
    std::uint64_t raw_size;
    std::optional<std::string> data;
  };

  std::string bytes_;  // the image up to the first streamed section
  std::vector<LaterSection> later_;
  std::uint64_t end_ = 0;  // of the file
  bool data_after_sections_ = false;
  std::size_t section_count_ = 0;  // file offsets of NumberOfSections, the optional header
  std::size_t optional_header_ = 0;
  std::size_t section_table_ = 0;
};

}  // namespace vornix::resources

#endif
