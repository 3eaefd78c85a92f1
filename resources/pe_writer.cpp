/*
 * Adds sections, and data past the last section, to a Windows image held as one string, patching
 * its header fields in place. The constructor parses the image and keeps the file offsets that the
 * other methods work from. add_section_entry does the header work for both kinds of section;
 * contents then go into bytes_ or, from the first streamed part on, into later_, while end_ tracks
 * the planned file size. finish or write_to comes last, since the checksum is taken over the
 * result.
 */
#include "resources/pe_writer.h"

#include <algorithm>
#include <vector>

#include "resources/failure.h"
#include "resources/little_endian.h"
#include "resources/pe_image.h"

namespace vornix::resources {
namespace {

using little_endian::get16;
using little_endian::get32;
using little_endian::set16;
using little_endian::set32;

using namespace optional_header;
constexpr std::size_t kSectionEntryBytes = 40;
constexpr std::uint32_t kInitializedData = 0x00000040;

// Rounds up to a multiple of `alignment`, which must not be zero: 0x1234 with 0x200 gives 0x1400,
// and 0x1400 stays 0x1400. The 64-bit type lets sums pass 4 GiB so that the caller can check them.
std::uint64_t align(std::uint64_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

PeImageWriter::PeImageWriter(std::string image) : bytes_(std::move(image)), end_(bytes_.size()) {
  const PeImage parsed = read_pe_image(bytes_);  // checks the headers and the section table
  // The word at 0x3C is the offset of the PE signature. Four signature bytes and a 20-byte file
  // header precede the optional header, whose own size, read at pe + 20, leads to the section
  // table.
  const std::size_t pe = get32(bytes_, 0x3C);
  section_count_ = pe + 6;
  optional_header_ = pe + 24;
  section_table_ = optional_header_ + get16(bytes_, pe + 20);
  // Starting at the headers' size, an image without raw data is expected to end there.
  std::uint64_t end = get32(bytes_, optional_header_ + kSizeOfHeaders);
  for (const PeSection& section : parsed.sections) {
    if (section.raw_size != 0) end = std::max<std::uint64_t>(end, std::uint64_t{section.raw_offset} + section.raw_size);
  }
  if (end != bytes_.size()) {
    throw Failure(Failure::input, "the image has " + std::to_string(bytes_.size() - std::min<std::uint64_t>(end, bytes_.size())) +
                        " bytes after its last section (a symbol table?); link it stripped");
  }
}

std::uint32_t PeImageWriter::next_section_rva() const {
  const std::uint16_t count = get16(bytes_, section_count_);
  std::uint64_t end = get32(bytes_, optional_header_ + kSizeOfHeaders);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t entry = section_table_ + i * kSectionEntryBytes;
    // Virtual address plus virtual size; the largest end counts, whatever the table's order. A
    // section at 0x3000 with 0x1234 bytes ends at 0x4234, which an alignment of 0x1000 turns into
    // 0x5000.
    end = std::max<std::uint64_t>(end, std::uint64_t{get32(bytes_, entry + 12)} + get32(bytes_, entry + 8));
  }
  return static_cast<std::uint32_t>(align(end, get32(bytes_, optional_header_ + kSectionAlignment)));
}

PeImageWriter::Placement PeImageWriter::add_section_entry(std::string_view name, std::uint64_t size,
                                                         std::uint32_t characteristics) {
  // The caller's own mistakes: its section names and the order of its calls.
  if (name.size() > 8) throw Failure(Failure::internal, "a section name has at most 8 bytes");
  if (data_after_sections_) throw Failure(Failure::internal, "no section can follow the data after the sections");
  const std::uint16_t count = get16(bytes_, section_count_);
  const std::size_t entry = section_table_ + count * kSectionEntryBytes;
  // The table can grow only up to the first raw data. With the table at 0x188 and five sections,
  // the new entry takes 0x250 up to 0x278, which fits if raw data starts at 0x400.
  std::uint64_t first_raw = get32(bytes_, optional_header_ + kSizeOfHeaders);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t other = section_table_ + i * kSectionEntryBytes;
    if (get32(bytes_, other + 16) != 0) first_raw = std::min<std::uint64_t>(first_raw, get32(bytes_, other + 20));
  }
  if (entry + kSectionEntryBytes > first_raw) {
    throw Failure(Failure::input, "the image's headers have no room for another section");
  }
  const std::uint32_t file_align = get32(bytes_, optional_header_ + kFileAlignment);
  const std::uint32_t section_align = get32(bytes_, optional_header_ + kSectionAlignment);
  const std::uint32_t rva = next_section_rva();
  const std::uint64_t raw_offset = align(end_, file_align);
  const std::uint64_t raw_size = align(size, file_align);
  const std::uint64_t image_end = align(std::uint64_t{rva} + size, section_align);
  // Comes before the first change to bytes_, so a refused section leaves the image as it was. The
  // casts to 32 bits below rely on this check.
  if (raw_offset + raw_size > 0xFFFFFFFFu || image_end > 0xFFFFFFFFu) {
    throw Failure(Failure::input, "the image would pass 4 GiB with a section of " + std::to_string(size) + " bytes");
  }

  std::string header(kSectionEntryBytes, '\0');
  header.replace(0, name.size(), name);
  set32(header, 8, static_cast<std::uint32_t>(size));
  set32(header, 12, rva);
  set32(header, 16, static_cast<std::uint32_t>(raw_size));
  set32(header, 20, static_cast<std::uint32_t>(raw_offset));
  set32(header, 36, characteristics);
  bytes_.replace(entry, kSectionEntryBytes, header);
  set16(bytes_, section_count_, static_cast<std::uint16_t>(count + 1));
  set32(bytes_, optional_header_ + kSizeOfImage, static_cast<std::uint32_t>(image_end));
  if (characteristics & kInitializedData) {
    const std::size_t field = optional_header_ + kSizeOfInitializedData;
    set32(bytes_, field, get32(bytes_, field) + static_cast<std::uint32_t>(raw_size));
  }
  end_ = raw_offset + raw_size;
  return {rva, raw_offset, raw_size};
}

std::uint32_t PeImageWriter::append_section(std::string_view name, const std::string& data,
                                            std::uint32_t characteristics) {
  const Placement placed = add_section_entry(name, data.size(), characteristics);
  // Once something is streamed, bytes_ stops short of it, so this data is copied aside and written
  // in its turn.
  if (!later_.empty()) {
    later_.push_back({placed.raw_offset, data.size(), placed.raw_size, data});
    return placed.rva;
  }
  // While later_ is empty, bytes_ ends at the old end_, so this resize only adds zeros up to the
  // aligned offset and cuts nothing.
  bytes_.resize(placed.raw_offset, '\0');
  bytes_ += data;
  bytes_.resize(placed.raw_offset + placed.raw_size, '\0');
  return placed.rva;
}

std::uint32_t PeImageWriter::append_streamed_section(std::string_view name, std::uint64_t size,
                                                     std::uint32_t characteristics) {
  const Placement placed = add_section_entry(name, size, characteristics);
  later_.push_back({placed.raw_offset, size, placed.raw_size, std::nullopt});
  return placed.rva;
}

std::uint64_t PeImageWriter::append_streamed_data(std::uint64_t size) {
  const std::uint64_t offset = end_;
  later_.push_back({offset, size, size, std::nullopt});
  end_ = offset + size;
  data_after_sections_ = true;
  return offset;
}

void PeImageWriter::set_data_directory(std::size_t index, std::uint32_t rva, std::uint32_t size) {
  if (index >= get32(bytes_, optional_header_ + kNumberOfRvaAndSizes)) {
    throw Failure(Failure::input, "the image has no data directory " + std::to_string(index));
  }
  set32(bytes_, optional_header_ + kDataDirectories + 8 * index, rva);
  set32(bytes_, optional_header_ + kDataDirectories + 8 * index + 4, size);
}

std::size_t PeImageWriter::find_marker(std::string_view marker) const {
  std::vector<std::size_t> found;
  for (const PeSection& section : read_pe_image(bytes_).sections) {
    const std::string_view data = std::string_view(bytes_).substr(section.raw_offset, section.raw_size);
    // Steps by one byte, so overlapping occurrences count too: "aa" is found twice in "aaa" and
    // refused.
    for (std::size_t at = data.find(marker); at != std::string_view::npos; at = data.find(marker, at + 1)) {
      found.push_back(section.raw_offset + at);
    }
  }
  if (found.size() != 1) {
    throw Failure(Failure::input, "the marker \"" + std::string(marker) + "\" occurs " + std::to_string(found.size()) +
                        " times in the image's sections, not once");
  }
  return found.front();
}

void PeImageWriter::write(std::size_t offset, std::string_view bytes) {
  // Compares by subtraction, since offset + bytes.size() could wrap. The replacement is as long as
  // what it replaces, so no later byte moves.
  if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
    throw Failure(Failure::internal, "a write at byte " + std::to_string(offset) + " runs past the image's end");
  }
  bytes_.replace(offset, bytes.size(), bytes);
}

std::uint64_t PeImageWriter::checksum_offset() const { return optional_header_ + kCheckSum; }

std::uint32_t PeImageWriter::write_to(const Output& out,
                                      const std::function<void(std::uint64_t, const Output&)>& stream) const {
  PeChecksum sum(checksum_offset());
  std::uint64_t position = 0;
  // The bytes that `stream` hands over come through here too, so the checksum and position follow
  // the output exactly.
  const Output pass = [&](std::string_view piece) {
    sum.add(piece);
    out(piece);
    position += piece.size();
  };
  const auto pad_to = [&](std::uint64_t offset) {
    static const std::string zeros(4096, '\0');
    while (position < offset) pass(std::string_view(zeros).substr(0, std::min<std::uint64_t>(zeros.size(), offset - position)));
  };
  pass(bytes_);
  for (const LaterSection& section : later_) {
    pad_to(section.raw_offset);
    if (section.data) {
      pass(*section.data);
    } else {
      stream(section.size, pass);
    }
    // Checked before the padding, which would otherwise fill up a short stream with zeros and hide
    // it.
    if (position != section.raw_offset + section.size) {
      // `stream` hands over exactly the bytes it was asked for, or fails itself.
      throw Failure(Failure::internal, "a streamed section of " + std::to_string(section.size) + " bytes got " +
                          std::to_string(position - section.raw_offset));
    }
    pad_to(section.raw_offset + section.raw_size);
  }
  return sum.value();
}

std::string PeImageWriter::finish() && {
  if (!later_.empty()) throw Failure(Failure::internal, "an image with streamed sections is written with write_to");
  // Set last, because a later change to the bytes would make the checksum stale. The next line
  // moves bytes_ out, so the writer is used up.
  set32(bytes_, optional_header_ + kCheckSum, compute_pe_checksum(bytes_));
  return std::move(bytes_);
}

}  // namespace vornix::resources
