#include "packer/launcher_builder.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <vector>

#include "packer/build_settings_writer.h"
#include "packer/command_support.h"
#include "packer/file_access.h"
#include "packer/finishing.h"
#include "packer/payload_writer.h"
#include "packer/process_id.h"
#include "packer/system_files.h"
#include "packer/text.h"
#include "format/container.h"
#include "format/payload_locator.h"
#include "format/settings_block.h"
#include "resources/failure.h"
#include "resources/little_endian.h"
#include "resources/pe_image.h"
#include "resources/pe_writer.h"
#include "resources/resource_section.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

constexpr char kPayloadSection[] = ".payload";
constexpr char kResourceSection[] = ".rsrc";
// What the signing tool reads and writes in the work folder.
constexpr char kUnsignedExecutable[] = "launcher.exe";
constexpr char kSignedExecutable[] = "launcher-signed.exe";

std::string le_bytes(std::uint64_t value, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

constexpr std::size_t kCopyPiece = 1 << 20;

// The payload file, which is copied into the image in pieces as the image is written.
struct PayloadFile {
  std::uint64_t size = 0;
  std::string header;  // the locator marker and the declared length, before the file's bytes
};

PayloadFile payload_file(const LauncherBuild& build) {
  std::error_code ec;
  if (files::is_directory(build.payload)) throw Failure(Failure::input, display_path(build.payload), "is a folder, not a file");
  PayloadFile payload;
  payload.size = files::file_size(build.payload, ec);
  if (ec) throw Failure(Failure::input, display_path(build.payload), "cannot be read: " + ec.message());
  if (payload.size < PAYLOAD_MAGIC_LENGTH) {
    throw Failure(Failure::input, display_path(build.payload), "has " + std::to_string(payload.size) +
                      " bytes, fewer than the magic \"" PAYLOAD_MAGIC "\"");
  }
  const std::uint64_t after_magic = payload.size - PAYLOAD_MAGIC_LENGTH;
  const std::uint64_t declared_length = build.declared_length.value_or(after_magic);
  if (declared_length > after_magic) {
    throw Failure(Failure::input, display_path(build.payload), "declared length " + std::to_string(declared_length) +
                      " runs past its end (" + std::to_string(after_magic) + " bytes follow the magic)");
  }
  payload.header = std::string(PAYLOAD_LOCATOR_MARKER, PAYLOAD_LOCATOR_MARKER_LENGTH) + le_bytes(declared_length, 8);
  return payload;
}

// Passes `size` bytes of `path` to `out`, a piece at a time.
void copy_file(const fs::path& path, std::uint64_t size, const resources::PeImageWriter::Output& out) {
  std::ifstream in;
  open_regular_file(in, path);
  if (!in) throw Failure(Failure::input, display_path(path), "cannot be read");
  std::string piece(kCopyPiece, '\0');
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    in.read(piece.data(), static_cast<std::streamsize>(want));
    if (static_cast<std::size_t>(in.gcount()) != want) {
      throw Failure(Failure::input, display_path(path) + (in.bad() ? ": cannot be read" : ": became shorter while it was read"));
    }
    out(std::string_view(piece.data(), want));
    left -= want;
  }
}

// Writes the image to `path`, the payload file streamed into its place (its section, or
// after the sections), then stores the CheckSum that the bytes gave.
void write_image(const resources::PeImageWriter& image, const LauncherBuild& build, const PayloadFile& payload,
                 const fs::path& path) {
  OutputFile out(path);
  const std::uint32_t checksum = image.write_to(
      [&](std::string_view piece) { out.write(piece.data(), piece.size()); },
      [&](std::uint64_t, const resources::PeImageWriter::Output& section) {
        section(payload.header);
        copy_file(build.payload, payload.size, section);
      });
  out.seek(image.checksum_offset());
  const std::string field = le_bytes(checksum, 4);
  out.write(field.data(), field.size());
  out.close();
}

// Writes the executable beside `output` and renames it into place; the partial file is
// removed on failure and on interruption. A signed one is made in `work` first, since the
// signature covers the finished bytes.
void publish(const resources::PeImageWriter& image, const LauncherBuild& build, const PayloadFile& payload,
             const fs::path& work) {
  std::error_code ec;
  TemporaryPath partial(partial_output_path(build.output), TemporaryPath::Kind::file);
  if (!build.signing) {
    write_image(image, build, payload, partial.path());
  } else {
    write_image(image, build, payload, work / kUnsignedExecutable);
    sign_executable(build.signing->tool, build.signing->request, work / kUnsignedExecutable,
                    work / kSignedExecutable, work);
    OutputFile out(partial.path());
    const fs::path signed_path = work / kSignedExecutable;
    const std::uint64_t size = files::file_size(signed_path, ec);
    if (ec) throw Failure(Failure::input, display_path(signed_path), "cannot be read: " + ec.message());
    copy_file(signed_path, size, [&](std::string_view piece) { out.write(piece.data(), piece.size()); });
    out.close();
  }
  partial.move_into_place(build.output, ec);
  if (ec) throw Failure(Failure::input, display_path(build.output), "cannot be written: " + ec.message());
}

// What the resources library refuses in the kit image's bytes, said of the kit image.
template <typename Reading>
auto read_kit_image(const fs::path& kit_image, const Reading& reading) {
  return said_of(display_path(kit_image), "is not a launcher image: ", reading);
}

// A kit's image is a launcher that no build has touched: a payload section, resources, a
// filled payload locator or run location would each be built over a second time and give an
// executable that nothing can read. Empty when it is one, else what gives it away.
std::string built_image_sign(const fs::path& kit_image, const std::string& bytes) {
  const resources::PeImage image = read_kit_image(kit_image, [&] { return resources::read_pe_image(bytes); });
  for (const resources::PeSection& section : image.sections) {
    if (section.name == kPayloadSection || section.name == kResourceSection) {
      return "has a section \"" + section.name + "\", which build adds";
    }
  }
  if (!image.resources.empty()) return "has resources, which build adds";
  const std::string_view marker(PAYLOAD_IMAGE_LOCATOR_MARKER, PAYLOAD_LOCATOR_MARKER_LENGTH);
  const std::size_t locator = bytes.find(marker);
  if (locator != std::string::npos && bytes.size() - locator >= marker.size() + 4 &&
      bytes.compare(locator + PAYLOAD_IMAGE_LOCATOR_RVA_OFFSET, 4, std::string(4, '\0')) != 0) {
    return "has a payload locator that points at a payload";
  }
  if (locator != std::string::npos && bytes.size() - locator >= PAYLOAD_IMAGE_LOCATOR_BYTES &&
      bytes.compare(locator + PAYLOAD_IMAGE_LOCATOR_FILE_OFFSET, 8, std::string(8, '\0')) != 0) {
    return "has a payload locator that points at a payload after the image";
  }
  const std::optional<RunLocation> location =
      read_run_location(resources::MemoryImageBytes(bytes), bytes.size(), 0);
  if (location && (location->extraction_template != kDefaultExtractionTemplate ||
                   !location->cache_template.empty() || !location->payload_hash.empty())) {
    return "has a run location that build wrote";
  }
  const std::optional<std::string> block = read_settings_block(resources::MemoryImageBytes(bytes), bytes.size(), 0);
  if (block && build_options(*block).value_or(0) != 0) return "has build options that build wrote";
  return "";
}

// A kit whose launcher reads a format in another version than this packer writes.
Failure other_format(const fs::path& kit_image, const char* format, std::uint32_t found, std::uint32_t written) {
  return Failure(Failure::input, display_path(kit_image),
                 "this kit's launcher has " + std::string(format) + " " + std::to_string(found) +
                     ", this packer writes " + std::to_string(written) + "; use the kit of this packer");
}

// The kit's image, marked as a console program when asked: a header change, made before
// anything else so that the CheckSum computed as the image is written covers it.
std::string kit_image_bytes(const LauncherBuild& build) {
  std::string bytes = read_whole_file(build.kit.image);
  // Before anything of the layout is read: another layout puts its slots elsewhere.
  const std::optional<std::uint16_t> format = read_kit_image(
      build.kit.image, [&] { return settings_block_version(resources::MemoryImageBytes(bytes), bytes.size(), 0); });
  if (format && *format != BUILD_SETTINGS_VERSION) {
    throw other_format(build.kit.image, "kit format", *format, BUILD_SETTINGS_VERSION);
  }
  if (const std::string sign = built_image_sign(build.kit.image, bytes); !sign.empty()) {
    throw Failure(Failure::input, display_path(build.kit.image) + " is not a launcher kit: it " + sign +
                      " (give the kit of an unbuilt launcher image with --kit)");
  }
  if (!build.console) return bytes;
  std::vector<unsigned char> image(bytes.begin(), bytes.end());
  make_console_program(image);
  return std::string(image.begin(), image.end());
}

}  // namespace

WorkFolder::WorkFolder() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw Failure(Failure::input, "no temporary folder: " + ec.message());
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("vornix-onefile-" + std::to_string(current_process_id()) +
                                       "-" + std::to_string(seed() % 1000000));
    if (files::create_directory(candidate, ec)) {
      path_ = candidate;
      temporary_ = std::make_unique<TemporaryPath>(path_, TemporaryPath::Kind::folder);
      return;
    }
    if (ec) break;
  }
  throw Failure(Failure::input, display_path(base), "cannot make a work folder there" +
                    (ec ? ": " + ec.message() : std::string()));
}

WorkFolder::~WorkFolder() = default;

void build_launcher(const LauncherBuild& build, const fs::path& work) {
  const PayloadFile payload = payload_file(build);
  const fs::path& kit_image = build.kit.image;
  std::optional<resources::PeImageWriter> image;
  std::size_t locator = 0;
  std::uint32_t locator_version = 0;
  const std::string bytes = kit_image_bytes(build);
  read_kit_image(kit_image, [&] {
    image.emplace(bytes);
    // Both markers are found before the payload is added, which may hold anything.
    locator = image->find_marker(std::string_view(PAYLOAD_IMAGE_LOCATOR_MARKER, PAYLOAD_LOCATOR_MARKER_LENGTH));
  });
  if (bytes.size() - locator >= PAYLOAD_IMAGE_LOCATOR_BYTES) {
    locator_version = resources::little_endian::get32(bytes, locator + PAYLOAD_IMAGE_LOCATOR_VERSION_OFFSET);
  }
  if (locator_version > PAYLOAD_LOCATOR_VERSION) {
    throw other_format(kit_image, "payload locator format", locator_version, PAYLOAD_LOCATOR_VERSION);
  }
  const bool after_image = payload.size > build.payload_placement_threshold;
  if (after_image && locator_version != PAYLOAD_LOCATOR_VERSION) {
    throw Failure(Failure::input, display_path(kit_image), "this kit's launcher reads its payload only from inside its image, "
                      "and a payload of " + std::to_string(payload.size) + " bytes must lie after it (over " +
                      std::to_string(build.payload_placement_threshold) + " bytes); use the kit of this packer");
  }
  BuildSettings settings;
  settings.company_name = build.settings.company;
  settings.product_name = build.settings.product;
  settings.version = build.settings.version;
  settings.extraction_template = build.run_location.extraction_template;
  settings.cache_template = build.run_location.cache_template;
  settings.payload_hash = build.run_location.payload_hash;
  settings.error_dialog = build.error_dialog;
  write_build_settings(*image, settings);

  const std::uint64_t payload_bytes = payload.header.size() + payload.size;
  if (!after_image) {
    const std::uint32_t payload_rva =
        image->append_streamed_section(kPayloadSection, payload_bytes, resources::kSectionReadOnlyData);
    image->write(locator + PAYLOAD_IMAGE_LOCATOR_RVA_OFFSET, le_bytes(payload_rva, 4));
  }
  const std::uint32_t resource_rva = image->next_section_rva();
  const std::string resources = resources::resource_section(build.settings, build.icon, resource_rva);
  image->append_section(kResourceSection, resources, resources::kSectionReadOnlyData);
  image->set_data_directory(resources::kResourceDirectory, resource_rva, static_cast<std::uint32_t>(resources.size()));
  if (after_image) {
    const std::uint64_t header_offset = image->file_size();
    image->write(locator + PAYLOAD_IMAGE_LOCATOR_FILE_OFFSET, le_bytes(header_offset, 8));
    image->append_streamed_data(payload_bytes);
  }
  const std::uint64_t size = image->file_size();
  if (size > kLargestSignableExecutable) {
    const std::string reason = " bytes, and a signature needs it to end at least 1 MiB below 4 GiB (the "
                               "certificate table's offset and size are 32-bit fields)";
    if (build.signing) {
      throw Failure(Failure::input, display_path(build.output), "cannot be signed: the executable would have " +
                        std::to_string(size) + reason + "; build it without --sign");
    }
    if (build.console_for_notes != nullptr) {
      print_problem(*build.console_for_notes, "note: " + display_path(build.output) + " cannot be signed: it has " +
                                                  std::to_string(size) + reason);
    }
  }
  publish(*image, build, payload, work);
}

}  // namespace vornix::packer
