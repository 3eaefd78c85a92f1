#include "packer/launcher_builder.h"

#include <fstream>
#include <random>
#include <vector>

#include "packer/build_settings_writer.h"
#include "packer/command_line.h"
#include "packer/file_access.h"
#include "packer/finishing.h"
#include "packer/pack_failure.h"
#include "packer/payload_writer.h"
#include "packer/process_id.h"
#include "packer/system_files.h"
#include "packer/text.h"
#include "payload/container_format.h"
#include "resources/pe_image.h"
#include "resources/pe_writer.h"
#include "resources/resource_error.h"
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

// The payload's header (marker, declared length) and the payload file's bytes.
std::string payload_section(const LauncherBuild& build) {
  const std::string payload = read_whole_file(build.payload);
  if (payload.size() < PAYLOAD_MAGIC_LENGTH) {
    throw PackFailure(display_path(build.payload) + ": has " + std::to_string(payload.size()) +
                      " bytes, fewer than the magic \"" PAYLOAD_MAGIC "\"");
  }
  const std::uint64_t after_magic = payload.size() - PAYLOAD_MAGIC_LENGTH;
  const std::uint64_t declared_length = build.declared_length.value_or(after_magic);
  if (declared_length > after_magic) {
    throw PackFailure(display_path(build.payload) + ": declared length " + std::to_string(declared_length) +
                      " runs past its end (" + std::to_string(after_magic) + " bytes follow the magic)");
  }
  return std::string(PAYLOAD_LOCATOR_MARKER, PAYLOAD_LOCATOR_MARKER_LENGTH) + le_bytes(declared_length, 8) + payload;
}

// Writes `bytes` beside `output` and renames the file into place; the partial file is
// removed on failure and on interruption.
void publish(const std::string& bytes, const fs::path& output) {
  std::error_code ec;
  TemporaryPath partial(partial_output_path(output), TemporaryPath::Kind::file);
  OutputFile out(partial.path());
  out.write(bytes.data(), bytes.size());
  out.close();
  partial.move_into_place(output, ec);
  if (ec) throw PackFailure(display_path(output) + ": cannot be written: " + ec.message());
}

void write_file(const fs::path& path, const std::string& bytes) {
  OutputFile out(path);
  out.write(bytes.data(), bytes.size());
  out.close();
}

// The header change comes first, since a signature covers the header.
std::string finished_executable(const LauncherBuild& build, std::string image, const fs::path& work) {
  if (build.console) {
    std::vector<unsigned char> bytes(image.begin(), image.end());
    make_console_program(bytes);
    image.assign(bytes.begin(), bytes.end());
  }
  if (!build.signing) return image;
  write_file(work / kUnsignedExecutable, image);
  sign_executable(build.signing->tool, build.signing->request, work / kUnsignedExecutable,
                  work / kSignedExecutable, work);
  return read_whole_file(work / kSignedExecutable);
}

}  // namespace

WorkFolder::WorkFolder() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw PackFailure("no temporary folder: " + ec.message());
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
  throw PackFailure(display_path(base) + ": cannot make a work folder there" +
                    (ec ? ": " + ec.message() : std::string()));
}

WorkFolder::~WorkFolder() = default;

void build_launcher(const LauncherBuild& build, const fs::path& work) {
  const std::string section = payload_section(build);
  const fs::path& kit_image = build.kit.image;
  std::optional<resources::PeImageWriter> image;
  std::size_t locator = 0;
  try {
    image.emplace(read_whole_file(kit_image));
    // Both markers are found before the payload is added, which may hold anything.
    locator = image->find_marker(std::string_view(PAYLOAD_IMAGE_LOCATOR_MARKER, PAYLOAD_LOCATOR_MARKER_LENGTH));
  } catch (const resources::ResourceError& error) {
    throw PackFailure(display_path(kit_image) + ": is not a launcher image: " + error.what());
  }
  BuildSettings settings;
  settings.company_name = build.settings.company;
  settings.product_name = build.settings.product;
  settings.version = build.settings.version;
  settings.extraction_template = build.run_location.extraction_template;
  settings.cache_template = build.run_location.cache_template;
  settings.payload_hash = build.run_location.payload_hash;
  write_build_settings(*image, settings);

  const std::uint32_t payload_rva = image->append_section(kPayloadSection, section, resources::section_read_only_data);
  image->write(locator + PAYLOAD_IMAGE_LOCATOR_RVA_OFFSET, le_bytes(payload_rva, 4));
  const std::uint32_t resource_rva = image->next_section_rva();
  const std::string resources = resources::resource_section(build.settings, build.icon, resource_rva);
  image->append_section(kResourceSection, resources, resources::section_read_only_data);
  image->set_data_directory(resources::resource_directory, resource_rva, static_cast<std::uint32_t>(resources.size()));
  publish(finished_executable(build, std::move(*image).finish(), work), build.output);
}

}  // namespace vornix::packer
