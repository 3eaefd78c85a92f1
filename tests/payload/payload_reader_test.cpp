// The stream reader on real payloads embedded in probe executables (in the image, and, run
// again as <case>.appended, after it): well-formed
// containers walk to the expected listing, every defect ends as the shared table of defects
// says, and the window arithmetic makes the decoder calls it should. The packer's
// verify reads the same executables and must say what the launcher says, so that the two
// readers cannot drift apart.
#include <gtest/gtest.h>

#include <string>

#include "process_runner.h"

namespace {

using vornix_test::ProcessResult;
using vornix_test::run_process;

ProcessResult run_probe(const std::string& fixture, std::vector<std::wstring> arguments) {
  vornix_test::ProcessRun run;
  run.program = vornix_test::placed_executable("payload_probe_" + fixture);
  run.arguments = std::move(arguments);
  return run_process(run);
}

// vornix-onefile verify on a probe executable: the packer reads its payload as it reads a
// built launcher's, with the same declared length.
ProcessResult verify_probe(const std::string& fixture) {
  vornix_test::ProcessRun run;
  run.program = vornix_test::windows_path(PACKER_EXE);
  run.arguments = {L"verify", vornix_test::placed_executable("payload_probe_" + fixture)};
  return run_process(run);
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string expected_listing(const std::string& fixture) {
  return vornix_test::read_file(vornix_test::executable_directory() + L"\\fixtures\\" +
                                vornix_test::widen(fixture) + L".expected");
}

TEST(PayloadReader, WellFormedPayloadsWalkToTheirListing) {
  for (const char* fixture : {"well_formed", "trailing_bytes", "two_frames", "skippable_first",
                              "no_checksum_long_window", "library_only"}) {
    SCOPED_TRACE(fixture);
    ProcessResult result = run_probe(fixture, {L"walk"});
    EXPECT_EQ(result.exit_code, 0u);
    std::string out = result.out;
    ASSERT_NE(out.rfind("calls="), std::string::npos) << out;
    EXPECT_EQ(out.substr(0, out.rfind("calls=")), expected_listing(fixture));
    EXPECT_EQ(result.err, "");
    ProcessResult verified = verify_probe(fixture);
    EXPECT_EQ(verified.exit_code, 0u) << verified.out << verified.err;
    EXPECT_EQ(verified.out.rfind("ok: ", 0), 0u) << verified.out;
  }
}

// The table of defects that the packer's verify is tested on as well
// (tests/support/payload_defects.py), with what the walk of each must end with.
#include "payload_defects.inc"

TEST(PayloadReader, DefectsEndAsTheTableSays) {
  for (const PayloadDefect& defect : kPayloadDefects) {
    if (defect.walk < 0) continue;  // no image carries it
    SCOPED_TRACE(defect.name);
    ProcessResult result = run_probe(defect.name, {L"walk"});
    EXPECT_EQ(result.exit_code, static_cast<DWORD>(defect.walk));
    EXPECT_EQ(result.err, "");
    std::string tail = std::string(defect.message) + "\r\n";
    std::string out = result.out.substr(0, result.out.rfind("calls="));
    if (defect.walk == 2) {
      // The message is the last line the reader prints; what was walked before stays.
      ASSERT_GE(out.size(), tail.size()) << result.out;
      EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << result.out;
      if (std::string(defect.message) == "Error, couldn't find attached data header.") {
        EXPECT_EQ(result.out, tail + "calls=0\r\n") << "refused before any decoding";
      }
    } else {
      // The stream reads well; only the launcher's later steps refuse what it holds.
      EXPECT_EQ(out.find("Error"), std::string::npos) << result.out;
    }
    // The launcher's first line on a defect is its message; verify's must be the same line.
    ProcessResult verified = verify_probe(defect.name);
    EXPECT_EQ(verified.exit_code, 2u) << verified.out << verified.err;
    EXPECT_EQ(first_line(verified.out) + "\r\n", tail) << verified.out;
  }
}

// Reads of chosen sizes from a stream of exactly the first fill (the first decoder call is
// given 4,096 bytes, all that the first name needs) and one 131,072-byte window, and the
// decoder calls they make: the window arithmetic as the launcher does it.
TEST(PayloadReader, ReadsMakeTheDecoderCallsOfTheirWindows) {
  static const struct {
    const char* label;
    std::vector<std::wstring> reads;
    DWORD status;
    const char* out;
  } kCases[] = {
      {"reads of nothing never call the decoder", {L"0", L"0"}, 0, "0 calls=0\r\n0 calls=0\r\ncalls=0\r\n"},
      {"small reads share one call per window",
       // the fifth read ends exactly at the end of the first fill; the sixth starts the window
       {L"2", L"2", L"2", L"2", L"4088", L"8"}, 0,
       "2 calls=1\r\n2 calls=1\r\n2 calls=1\r\n2 calls=1\r\n4088 calls=1\r\n8 calls=2\r\ncalls=2\r\n"},
      {"one read spans refills", {L"135168"}, 0, "135168 calls=2\r\ncalls=2\r\n"},
      // After the full window the decoder may still hold bytes, so asking for one more byte
      // makes one more call, which delivers nothing.
      {"a full window at the end gets one more call, then the stream ends", {L"4096", L"131072", L"1"}, 2,
       "4096 calls=1\r\n131072 calls=2\r\nError, couldn't decode attached data.\r\ncalls=3\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<std::wstring> arguments = {L"reads"};
    arguments.insert(arguments.end(), c.reads.begin(), c.reads.end());
    const ProcessResult result = run_probe("fill_and_window", arguments);
    EXPECT_EQ(result.exit_code, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
