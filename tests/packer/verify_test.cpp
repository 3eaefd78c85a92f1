// `verify` and `list` as real processes on payloads that other tools made: what the launcher
// accepts passes, and each defect gets the launcher's message and a detail line.
#include <gtest/gtest.h>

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

// The table of defects that the launcher's stream reader is tested on as well
// (tests/support/payload_defects.py): verify's first line is the launcher's message, its
// second says where the defect lies.
#include "payload_defects.inc"

TEST(Verify, ReportsTheFirstDefectAsTheLauncherWould) {
  for (const PayloadDefect& defect : kPayloadDefects) {
    SCOPED_TRACE(defect.name);
    const std::string payload = (fs::path(PAYLOAD_DEFECTS_DIR) / (std::string(defect.name) + ".wuz")).string();
    const Verdict verdict = {run_tool({"verify", payload}), run_tool({"list", payload})};
    EXPECT_EQ(verdict.verify.exit_code, 2);
    const std::string& out = verdict.verify.out;
    const std::size_t line_end = out.find('\n');
    ASSERT_NE(line_end, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, line_end), defect.message);
    EXPECT_NE(out.find(defect.detail, line_end), std::string::npos) << out;
    EXPECT_EQ(verdict.list.exit_code, 2);
    EXPECT_NE(verdict.list.out.find(defect.message), std::string::npos) << verdict.list.out;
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
