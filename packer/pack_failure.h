// The packer's one kind of expected failure, which every command reports and ends on.
#ifndef VORNIX_PACKER_PACK_FAILURE_H
#define VORNIX_PACKER_PACK_FAILURE_H

#include <stdexcept>

namespace vornix::packer {

// A failure to read an input or write the output; the message names the file.
class PackFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vornix::packer

#endif
