// The entries of one folder, on every system the packer runs on.
#ifndef VORNIX_PACKER_FOLDER_LISTING_H
#define VORNIX_PACKER_FOLDER_LISTING_H

#include <filesystem>
#include <system_error>
#include <vector>

namespace vornix::packer {

// The paths of `folder`'s entries (`folder` / name, without "." and ".."), in the system's
// order; false with `error` set when the folder cannot be listed. On Windows the folder is
// read through the wide API with an extended-length path, so folders whose paths pass 260
// characters are listed too (the C runtime's own listing overruns its buffers there).
bool list_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries,
                 std::error_code& error);

}  // namespace vornix::packer

#endif
