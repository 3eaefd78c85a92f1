// Run identifiers: the encoding of fixed seeds, checked against base64url of the
// xorshift32 bytes computed independently, and the shape of freshly drawn ones.
#include <gtest/gtest.h>

#include <string>

#include "paths/run_identifier.h"
#include "process_runner.h"

namespace {

TEST(RunIdentifier, FixedSeedsGiveFixedIdentifiers) {
  static const struct {
    uint32_t seed;
    const wchar_t* identifier;
  } kCases[] = {
      {1, L"IQHFT9HQGrI"},  // bytes 21 01 C5 4F D1 D0 1A B2
      {0, L"IQHFT9HQGrI"},  // xorshift32 would stay at 0; taken as 1
      {0xFFFFFFFF, L"H_9D2pHssPs"},
      {0x12345678, L"paPEmIhNHSk"},
      {42, L"KKwDwMS22K4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seed);
    wchar_t identifier[RUN_IDENTIFIER_UNITS];
    encode_run_identifier(c.seed, identifier);
    EXPECT_EQ(std::wstring(identifier), c.identifier);
  }
}

TEST(RunIdentifier, DrawnIdentifiersAreElevenFileNameSafeCharacters) {
  const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The eleventh character carries only four bits: an index divisible by 4.
  const std::wstring last_characters = L"AEIMQUYcgkosw048";
  for (int i = 0; i < 500; ++i) {
    wchar_t identifier[RUN_IDENTIFIER_UNITS];
    make_run_identifier(identifier);
    std::wstring text = identifier;
    ASSERT_EQ(text.size(), 11u) << i;
    EXPECT_EQ(text.find_first_not_of(alphabet), std::wstring::npos) << vornix_test::narrow(text);
    EXPECT_NE(last_characters.find(text.back()), std::wstring::npos) << vornix_test::narrow(text);
  }
}

}  // namespace
