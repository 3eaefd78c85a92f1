// Little-endian fields in byte strings, for the writers of PE structures. The caller makes
// sure that `at` and the field's width lie inside the bytes.
#ifndef VORNIX_RESOURCES_LITTLE_ENDIAN_H
#define VORNIX_RESOURCES_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornix::resources::little_endian {

inline std::uint32_t get(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
inline std::uint16_t get16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(get(bytes, at, 2));
}
inline std::uint32_t get32(const std::string& bytes, std::size_t at) { return get(bytes, at, 4); }

inline void set(std::string& bytes, std::size_t at, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void set16(std::string& bytes, std::size_t at, std::uint32_t value) { set(bytes, at, 2, value); }
inline void set32(std::string& bytes, std::size_t at, std::uint32_t value) { set(bytes, at, 4, value); }

inline void put16(std::string& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 2);
  set16(bytes, bytes.size() - 2, value);
}
inline void put32(std::string& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 4);
  set32(bytes, bytes.size() - 4, value);
}

}  // namespace vornix::resources::little_endian

#endif
