// `verify` and `list` as real processes on payloads that other tools made: what the launcher
// accepts passes, and each defect gets the launcher's message and a detail line.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to read the frame header
#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <functional>

#include "format/container.h"
#include "support.h"

namespace vornix::test {
namespace {

const std::vector<Record> kRecords = {
    {u"app.dll", test_library() + std::string(5000, 'p')},
    {u"data\\empty.txt", ""},
    {u"data\\t\u00E9xt.txt", "hello"},
};
const char* const kListing =
    "        6024  app.dll\n"  // the library is 1024 bytes
    "           0  data\\empty.txt\n"
    "           5  data\\t\xC3\xA9xt.txt\n"
    "mode: library (app.dll is loaded and its run_code called)\n";

std::string payload_of(const std::string& frames) { return PAYLOAD_MAGIC + frames; }

// A skippable frame (magic 0x184D2A50, little-endian length, content).
std::string skippable_frame(const std::string& content) {
  std::string frame = "\x50\x2A\x4D\x18";
  for (int i = 0; i < 4; ++i) frame += static_cast<char>(content.size() >> (8 * i));
  return frame + content;
}

// Sets a one-byte dictionary id in a frame header that has none.
std::string with_dictionary_id(std::string frame) {
  const unsigned char descriptor = static_cast<unsigned char>(frame[4]);
  const bool single_segment = descriptor & 0x20;
  frame[4] = static_cast<char>(descriptor | 0x01);
  frame.insert(5 + (single_segment ? 0 : 1), 1, '\x2A');
  return frame;
}

// Gives the first block the reserved block type.
std::string with_reserved_block_type(std::string frame) {
  const std::size_t header = ZSTD_frameHeaderSize(frame.data(), frame.size());
  frame[header] = static_cast<char>(frame[header] | 0x06);
  return frame;
}

std::string zstd_error(ZSTD_ErrorCode code) { return ZSTD_getErrorString(code); }

struct Verdict {
  RunResult verify, list;
};

Verdict inspect(const std::string& payload) {
  TempDir dir;
  write_file(dir / "payload.wuz", payload);
  return {run_tool({"verify", (dir / "payload.wuz").string()}),
          run_tool({"list", (dir / "payload.wuz").string()})};
}

TEST(Verify, AcceptsWhatTheLauncherAccepts) {
  const std::string container = container_of(kRecords);
  const std::string frame = zstd_compress(container, {});
  const struct {
    const char* label;
    std::string payload;
  } cases[] = {
      {"zstd defaults", payload_of(frame)},
      {"no checksum", payload_of(zstd_compress(container, {"--no-check"}))},
      {"long window", payload_of(zstd_compress(container, {"--long=27"}))},
      {"two frames, split inside a record", payload_of(zstd_compress(container.substr(0, 100), {}) +
                                                       zstd_compress(container.substr(100), {}))},
      {"skippable frame first", payload_of(skippable_frame("not data") + frame)},
      {"trailing bytes after the frame", payload_of(frame + "trailing bytes, no frame")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Verdict verdict = inspect(c.payload);
    EXPECT_EQ(verdict.verify.exit_code, 0) << verdict.verify.out;
    EXPECT_EQ(verdict.verify.out.rfind("ok: 3 entries, 6029 content bytes, ", 0), 0u)
        << verdict.verify.out;
    EXPECT_EQ(verdict.verify.err, "");
    EXPECT_EQ(verdict.list.exit_code, 0);
    EXPECT_EQ(verdict.list.out, kListing);
  }
  // The launcher reads no byte after the frame that holds the end marker.
  const Verdict trailing = inspect(payload_of(frame + "trailing bytes, no frame"));
  EXPECT_NE(
      trailing.verify.out.find(", " + std::to_string(frame.size()) + " compressed bytes read"),
      std::string::npos)
      << trailing.verify.out;
}

// A frame written by hand: no checksum, no content size, a 2^17-byte window, and the content
// in raw (stored) blocks of the given sizes.
std::string raw_block_frame(const std::string& content, const std::vector<std::size_t>& blocks) {
  std::string frame = "\x28\xB5\x2F\xFD";
  frame += '\x00';                     // frame header descriptor: only the window descriptor
  frame += static_cast<char>(7 << 3);  // window 2^(10 + 7)
  std::size_t at = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::uint32_t header =
        static_cast<std::uint32_t>(blocks[i] << 3) | (i + 1 == blocks.size());
    for (int k = 0; k < 3; ++k) frame += static_cast<char>(header >> (8 * k));
    frame += content.substr(at, blocks[i]);
    at += blocks[i];
  }
  return frame;
}

TEST(Verify, DecodesABlockThatStraddlesTwoWindows) {
  // The second block fits only partly into what is left of the first 131,072-byte window; the
  // rest of it comes out of the decoder in the next call.
  const std::string container = container_of({{u"app.dll", test_library() + std::string(199974 - test_library().size(), 'd')}});
  ASSERT_EQ(container.size(), 200000u);
  const Verdict verdict = inspect(payload_of(raw_block_frame(container, {100000, 100000})));
  EXPECT_EQ(verdict.verify.exit_code, 0) << verdict.verify.out;
  EXPECT_EQ(verdict.verify.out.rfind("ok: 1 entry, 199974 content bytes, 200012 compressed", 0), 0u)
      << verdict.verify.out;
}

TEST(Verify, ReportsTheFirstDefectAsTheLauncherWould) {
  const std::string container = container_of(kRecords);
  const std::string frame = zstd_compress(container, {});
  std::string too_large_size = container_of({{u"app.dll", "abc"}});
  too_large_size[16] = 0,
  too_large_size[17] = 1;  // 256 bytes announced, 3 and the end marker follow

  const struct {
    const char* label;
    std::function<std::string()> payload;
    const char* message;
    std::string detail;  // a fragment of the second line
  } cases[] = {
      {"magic byte 1", [&] { return "XUZ" + frame; }, PAYLOAD_MESSAGE_NO_HEADER, "[58 55 5A]"},
      {"magic byte 2", [&] { return "WVZ" + frame; }, PAYLOAD_MESSAGE_NO_HEADER, "[57 56 5A]"},
      {"magic byte 3", [&] { return "WUY" + frame; }, PAYLOAD_MESSAGE_NO_HEADER, "[57 55 59]"},
      {"empty file", [] { return std::string(); }, PAYLOAD_MESSAGE_NO_HEADER, "[]"},
      {"not a frame", [] { return payload_of("plain text, not zstd"); },
       PAYLOAD_MESSAGE_UNDECODABLE, zstd_error(ZSTD_error_prefix_unknown)},
      {"damaged block", [&] { return payload_of(with_reserved_block_type(frame)); },
       PAYLOAD_MESSAGE_UNDECODABLE, zstd_error(ZSTD_error_corruption_detected)},
      {"window above 2^27",
       [&] {
         const std::string wide = zstd_compress(container, {"--long=28"}, true);
         ZSTD_frameHeader header;
         EXPECT_EQ(ZSTD_getFrameHeader(&header, wide.data(), wide.size()), 0u);
         EXPECT_EQ(header.windowSize, 1ull << 28);
         return payload_of(wide);
       },
       PAYLOAD_MESSAGE_UNDECODABLE, zstd_error(ZSTD_error_frameParameter_windowTooLarge)},
      {"dictionary id", [&] { return payload_of(with_dictionary_id(frame)); },
       PAYLOAD_MESSAGE_UNDECODABLE, zstd_error(ZSTD_error_dictionary_wrong)},
      {"checksum mismatch",
       [&] {
         std::string damaged = frame;
         damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
         return payload_of(damaged);
       },
       PAYLOAD_MESSAGE_UNDECODABLE, zstd_error(ZSTD_error_checksum_wrong)},
      {"truncated frame", [&] { return payload_of(frame.substr(0, frame.size() - 8)); },
       PAYLOAD_MESSAGE_UNDECODABLE, "the compressed stream ends while reading"},
      {"missing end marker",
       [&] { return payload_of(zstd_compress(container_of(kRecords, false), {})); },
       PAYLOAD_MESSAGE_UNDECODABLE,
       "the compressed stream ends while reading the name of record 4"},
      {"size larger than the data", [&] { return payload_of(zstd_compress(too_large_size, {})); },
       PAYLOAD_MESSAGE_UNDECODABLE,
       "the compressed stream ends while reading the data of record 1 'app.dll', 256 bytes"},
      {"empty container", [] { return payload_of(zstd_compress(container_of({}), {})); },
       "Error, attached data holds no application library.", "the container holds no record"},
      {"name over 1023 units",
       [] {
         return payload_of(zstd_compress(container_of({{std::u16string(1024, u'n'), "x"}}), {}));
       },
       PAYLOAD_MESSAGE_UNDECODABLE, "the name of record 1 is longer than 1023 UTF-16 units"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Verdict verdict = inspect(c.payload());
    EXPECT_EQ(verdict.verify.exit_code, 2);
    const std::string& out = verdict.verify.out;
    const std::size_t line_end = out.find('\n');
    ASSERT_NE(line_end, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, line_end), c.message);
    EXPECT_NE(out.find(c.detail, line_end), std::string::npos) << out;
    EXPECT_EQ(verdict.list.exit_code, 2);
    EXPECT_NE(verdict.list.out.find(c.message), std::string::npos) << verdict.list.out;
  }
}

TEST(Verify, WarnsAboutNamesTheLauncherWouldWriteUnsafely) {
  const Verdict verdict = inspect(payload_of(zstd_compress(
      container_of({{u"app.dll", test_library()}, {u"CON.txt", "x"}, {u"Docs\\a.txt", "1"}, {u"docs\\A.TXT", "2"}}), {})));
  EXPECT_EQ(verdict.verify.exit_code, 0);
  EXPECT_NE(verdict.verify.err.find("record 2 'CON.txt': name has a component that Windows "
                                    "reserves as a device name"),
            std::string::npos)
      << verdict.verify.err;
  EXPECT_NE(verdict.verify.err.find("record 4 'docs\\A.TXT': is the same name as 'Docs\\a.txt'"),
            std::string::npos)
      << verdict.verify.err;
}

}  // namespace
}  // namespace vornix::test
