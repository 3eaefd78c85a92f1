// What `build` does to a linked launcher before it is renamed into place: the console
// subsystem on request, and an Authenticode signature made by the platform's signing tool.
// Both work on the finished image, whatever made it.
#ifndef VORNIX_PACKER_FINISHING_H
#define VORNIX_PACKER_FINISHING_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vornix::packer {

// Marks `image` (a PE32+ executable's bytes) as a console program, subsystem 3, and sets its
// CheckSum to match. Throws an input Failure when the bytes are not such an image.
void make_console_program(std::vector<unsigned char>& image);

struct SigningRequest {
  std::filesystem::path pkcs12;  // certificate, chain and private key
  std::string password;          // never on a command line: handed over through a pipe
  std::string timestamp_url;     // empty: no time stamp
  std::string description;       // shown by Windows as the signed program's name
};

// The signing tool that `sign_executable` will run: osslsigncode from PATH, or on Windows,
// when that is missing, signtool. Throws an input Failure when there is none, so that a build that
// cannot be signed stops before its work begins.
std::filesystem::path find_signing_tool();

// Writes `input` signed as `output`, both inside `work`, with `tool` (from find_signing_tool).
// Throws an input Failure with the tool's own output when it fails, for instance on a PKCS#12 file
// that does not open with the password. The password reaches the tool through a pipe and lies
// in no file (an inherited one on POSIX, a named one on Windows).
void sign_executable(const std::filesystem::path& tool, const SigningRequest& request,
                     const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::filesystem::path& work);

}  // namespace vornix::packer

#endif
