// Fuzz target: the payload reader and the name rules that verify and extract apply to what it
// decodes. Any bytes may be a payload; none may crash the reader or make it read past them.
#include <cstddef>
#include <cstdint>

#include "packer/names.h"
#include "packer/container_inspection.h"

namespace {

class NameChecks : public vornix::packer::ContainerVisitor {
 public:
  void record(std::uint64_t, const std::u16string& name, std::uint64_t) override {
    if (vornix::packer::check_container_name(name) == vornix::packer::NameProblem::none) {
      collisions_.add(name);
    }
  }

 private:
  vornix::packer::CollisionIndex collisions_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NameChecks checks;
  vornix::packer::inspect_payload(data, size, checks);
  return 0;
}
