#include "packer/secret_pipe.h"

#include <windows.h>

#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include "resources/failure.h"

namespace vornix::packer {

namespace {

// Names drawn before giving up: a pipe of a drawn name is there already by chance, or
// because somebody made it to catch the secret.
constexpr int kNameAttempts = 16;
// The pipe's buffer, which holds a secret of usual size whole.
constexpr DWORD kBufferBytes = 4096;

// A security descriptor whose DACL grants this process's user every right on the pipe and
// nobody else any, protected against entries inherited from elsewhere.
class OwnerOnlyDescriptor {
 public:
  bool make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool known = size != 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!known) return false;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    const PACL acl = reinterpret_cast<PACL>(acl_.data());
    return InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  SECURITY_DESCRIPTOR* get() { return &descriptor_; }

 private:
  std::vector<unsigned char> user_;  // TOKEN_USER, which holds the SID
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

std::string random_name() {
  std::random_device random;  // the system's cryptographic generator
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return std::string("\\\\.\\pipe\\vornix-onefile-") + digits;
}

[[noreturn]] void fail(const char* what, DWORD error) {
  throw Failure(Failure::input, std::string("the signing password's pipe cannot be ") + what + ": " +
                    std::system_category().message(static_cast<int>(error)) + " (error " +
                    std::to_string(error) + ")");
}

// Waits for an operation started on `pipe` with `pending` to end, or for `stop`, which
// cancels it. True when it ended well.
bool finish(HANDLE pipe, HANDLE stop, OVERLAPPED& pending) {
  const HANDLE events[] = {pending.hEvent, stop};
  DWORD transferred = 0;
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &pending);
    // The cancelled operation must be over before `pending` goes.
    GetOverlappedResult(pipe, &pending, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &pending, &transferred, FALSE) != 0;
}

}  // namespace

SecretPipe::SecretPipe(std::string secret) : secret_(std::move(secret)) {
  OwnerOnlyDescriptor descriptor;
  if (!descriptor.make()) fail("made (no security descriptor for this user)", GetLastError());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE /* not inherited */};
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kNameAttempts && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    name_ = random_name();
    // The first instance: a pipe of that name that somebody else made makes this call fail,
    // instead of adding an instance to theirs.
    pipe = CreateNamedPipeW(std::wstring(name_.begin(), name_.end()).c_str(),
                            PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1 /* instance */,
                            kBufferBytes, 0 /* nothing comes back */, 0 /* default time-out */, &attributes);
    const DWORD error = GetLastError();
    // The name is taken: Windows says access denied, Wine that the pipe is busy.
    if (pipe == INVALID_HANDLE_VALUE && error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) fail("made", error);
  }
  if (pipe == INVALID_HANDLE_VALUE) fail("made (every name drawn was taken)", GetLastError());
  pipe_ = pipe;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr || connected == nullptr) {
    const DWORD error = GetLastError();
    if (stop_ != nullptr) CloseHandle(stop_);
    if (connected != nullptr) CloseHandle(connected);
    CloseHandle(pipe);
    fail("served", error);
  }
  try {
    server_ = std::thread([this, connected] { serve(connected); });
  } catch (const std::system_error&) {
    CloseHandle(stop_);
    CloseHandle(connected);
    CloseHandle(pipe);
    fail("served (no thread)", ERROR_NOT_ENOUGH_MEMORY);
  }
}

SecretPipe::~SecretPipe() {
  SetEvent(stop_);
  server_.join();
  CloseHandle(stop_);
}

void SecretPipe::serve(void* event) {
  const HANDLE pipe = pipe_;
  OVERLAPPED pending{};
  pending.hEvent = event;
  // A program that opened the pipe before this call is reported as connected already.
  bool connected = ConnectNamedPipe(pipe, &pending) != 0;
  if (!connected) {
    const DWORD error = GetLastError();
    connected = error == ERROR_PIPE_CONNECTED || (error == ERROR_IO_PENDING && finish(pipe, stop_, pending));
  }
  if (connected) {
    ResetEvent(pending.hEvent);
    if (!WriteFile(pipe, secret_.data(), static_cast<DWORD>(secret_.size()), nullptr, &pending) &&
        GetLastError() == ERROR_IO_PENDING) {
      finish(pipe, stop_, pending);
    }
  }
  CloseHandle(pending.hEvent);
  // Closed without disconnecting, at once: the secret stays in the pipe until the program has
  // read it, and then it reads the end of the file (after DisconnectNamedPipe, which would
  // also discard what was not read yet, the C runtime's reader sees a read error instead);
  // nobody can connect later. No flush either, which could wait for ever on a program that
  // connected and does not read.
  CloseHandle(pipe);
}

}  // namespace vornix::packer
