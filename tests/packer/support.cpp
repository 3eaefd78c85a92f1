/*
 * Runs the packer tool and zstd for the tests, and writes and reads the container format without
 * calling the packer's own code. container_of builds the bytes that parse_container takes apart,
 * and the zstd helpers compress such bytes or unpack a payload file. run_tool and run_zstd hand
 * back the exit code for the test to judge, while the other zstd helpers and the parser throw on
 * failure.
 */
#include "support.h"

#include <codecvt>
#include <locale>
#include <stdexcept>

namespace vornix::test {

RunResult run_tool(std::vector<std::string> args, const RunOptions& options) {
  args.insert(args.begin(), VORNIX_ONEFILE_TOOL);
  return run(args, "/dev/null", options);
}

RunResult run_zstd(std::vector<std::string> args) {
  args.insert(args.begin(), ZSTD_PROGRAM);
  return run(args);
}

std::string test_library(const std::string& kind) {
  return read_file(fs::path(TEST_LIBRARIES_DIR) / (kind + ".dll"));
}

// An empty name writes just its zero unit, which parse_container takes for the end marker.
std::string container_of(const std::vector<Record>& records, bool end_marker) {
  std::string bytes;
  const auto put_unit = [&](char16_t unit) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  };
  for (const auto& [name, data] : records) {
    for (char16_t unit : name) put_unit(unit);
    put_unit(0);
    // Little-endian, lowest byte first: a size of 300 gives 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(std::uint64_t{data.size()} >> (8 * i));
    bytes += data;
  }
  if (end_marker) put_unit(0);
  return bytes;
}

std::vector<Record> parse_container(const std::string& bytes) {
  std::vector<Record> records;
  std::size_t at = 0;
  const auto need = [&](std::size_t n) {
    // at never passes the end, so the subtraction cannot wrap; at + n could, with a huge declared
    // size.
    if (bytes.size() - at < n) throw std::runtime_error("container ends early");
  };
  const auto unit = [&] {
    need(2);
    const auto value = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                             static_cast<unsigned char>(bytes[at + 1]) << 8);
    at += 2;
    return value;
  };
  for (;;) {
    std::u16string name;
    for (char16_t u = unit(); u != 0; u = unit()) name += u;
    if (name.empty()) break;
    need(8);
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    at += 8;
    need(size);
    records.emplace_back(name, bytes.substr(at, size));
    at += size;
  }
  if (at != bytes.size()) throw std::runtime_error("bytes after the end marker");
  return records;
}

std::string zstd_compress(const std::string& bytes, const std::vector<std::string>& options,
                          bool from_stdin) {
  TempDir dir;
  write_file(dir / "in", bytes);
  std::vector<std::string> argv = {ZSTD_PROGRAM, "-q", "-f", "-c"};
  argv.insert(argv.end(), options.begin(), options.end());
  // Given standard input, zstd does not know the size beforehand and normally leaves it out of the
  // frame header.
  if (!from_stdin) argv.push_back((dir / "in").string());
  const RunResult result = run(argv, from_stdin ? (dir / "in").string() : "/dev/null");
  if (result.exit_code != 0) throw std::runtime_error("zstd failed: " + result.err);
  return result.out;
}

std::string zstd_decompress_payload(const fs::path& payload) {
  TempDir dir;
  // The frame starts after a 3-byte prefix; a shorter file makes substr throw.
  write_file(dir / "frame.zst", read_file(payload).substr(3));
  const RunResult result = run({ZSTD_PROGRAM, "-q", "-d", "-c", (dir / "frame.zst").string()});
  if (result.exit_code != 0) throw std::runtime_error("zstd -d failed: " + result.err);
  return result.out;
}

std::vector<vornix_test::NamePairCase> name_pair_cases() {
  return vornix_test::parse_name_pair_cases(read_file(NAME_PAIR_CASES));
}

std::u16string utf16_of(const std::string& utf8) {
  // Malformed UTF-8 throws std::range_error.
  return std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>().from_bytes(utf8);
}

}  // namespace vornix::test
