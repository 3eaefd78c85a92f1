// The pipe that hands the signing password to the signing tool (packer/secret_pipe.h), opened
// by this test as the tool opens it. Wine keeps a pipe's security descriptor as it was given
// (unlike a file's, which it makes up from Unix permissions), so it is read back here; Wine
// runs every user as one, so that another user is refused is shown by the descriptor alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "packer/secret_pipe.h"

namespace {

using vornix::packer::SecretPipe;

const std::string kSecret = "pass word \"q\" $HOME; \xC3\xBC";

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::vector<unsigned char> token_user() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  return user;
}

HANDLE open_as_the_tool(const std::string& name, DWORD access = GENERIC_READ) {
  return CreateFileW(wide(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(SecretPipe, GivesTheSecretOnceToThisUserAlone) {
  SecretPipe pipe(kSecret);
  const std::string prefix = "\\\\.\\pipe\\vornix-onefile-";
  ASSERT_EQ(pipe.name().substr(0, prefix.size()), prefix);
  const std::string digits = pipe.name().substr(prefix.size());
  EXPECT_EQ(digits.size(), 16u) << pipe.name();
  for (const char c : digits) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << pipe.name();
  const HANDLE client = open_as_the_tool(pipe.name(), GENERIC_READ | READ_CONTROL);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();

  // One entry, granting this user, inherited by nothing, and the DACL protected from
  // inheriting any.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* entry = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&entry)));
  EXPECT_EQ(entry->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(entry->Header.AceFlags, 0);
  const std::vector<unsigned char> user = token_user();
  EXPECT_TRUE(EqualSid(&entry->SidStart, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid));
  LocalFree(descriptor);

  // The secret, whole, then the end of the file.
  std::string read;
  char buffer[7];
  DWORD count = 0;
  while (ReadFile(client, buffer, sizeof buffer, &count, nullptr) && count > 0) read.append(buffer, count);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(read, kSecret);
  CloseHandle(client);
  // Nobody else gets it: the pipe is gone.
  const HANDLE later = open_as_the_tool(pipe.name());
  EXPECT_EQ(later, INVALID_HANDLE_VALUE);
  if (later != INVALID_HANDLE_VALUE) CloseHandle(later);
}

// A tool that fails before it opens the pipe, or opens it and ends without reading: the
// pipe's owner must not wait for it. The bound: ten seconds for what takes milliseconds.
TEST(SecretPipe, NeverWaitsForAToolThatDoesNotRead) {
  const struct {
    const char* what;
    bool connect;
  } kCases[] = {{"never connected", false}, {"connected, closed unread", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto pipe = std::make_unique<SecretPipe>(kSecret);
    if (c.connect) {
      const HANDLE client = open_as_the_tool(pipe->name());
      ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
      CloseHandle(client);
    }
    const std::string name = pipe->name();
    std::future<void> ended = std::async(std::launch::async, [&pipe] { pipe.reset(); });
    if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the pipe's owner still waits";
      std::_Exit(1);  // the waiting thread cannot be joined
    }
    const HANDLE later = open_as_the_tool(name);
    EXPECT_EQ(later, INVALID_HANDLE_VALUE) << "the pipe outlived its owner";
    if (later != INVALID_HANDLE_VALUE) CloseHandle(later);
  }
}

}  // namespace
