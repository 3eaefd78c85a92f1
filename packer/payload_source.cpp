#include "packer/payload_source.h"

#include "packer/command_line.h"
#include "packer/text.h"
#include "payload/container_format.h"
#include "resources/resource_error.h"

namespace vornix::packer {

std::size_t PayloadSource::payload_size() const {
  const std::uint64_t available = bytes.size() - payload_offset;
  const std::uint64_t wanted = declared_length + PAYLOAD_MAGIC_LENGTH;
  return static_cast<std::size_t>(wanted < available ? wanted : available);
}

PayloadSource load_payload_source(const std::filesystem::path& path) {
  PayloadSource source;
  source.bytes = read_whole_file(path);
  if (source.bytes.compare(0, 2, "MZ") != 0) {
    source.declared_length =
        source.bytes.size() > PAYLOAD_MAGIC_LENGTH ? source.bytes.size() - PAYLOAD_MAGIC_LENGTH : 0;
    return source;
  }
  try {
    source.image = resources::read_pe_image(source.bytes);
    const resources::PayloadLocation location = resources::locate_payload(source.bytes);
    source.payload_offset = location.offset;
    source.declared_length = location.declared_length;
  } catch (const resources::ResourceError& error) {
    throw PackFailure(display_path(path) + ": an executable, but not a launcher that can be read: " +
                      error.what());
  }
  return source;
}

}  // namespace vornix::packer
