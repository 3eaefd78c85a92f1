// Fuzz target: the payload reader and the name rules that verify and extract apply to what it
// decodes. Any bytes may be a payload; none may crash the reader or make it read past them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_outcome.h"
#include "packer/container_inspection.h"
#include "packer/names.h"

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

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size) {
  NameChecks checks;
  const vornix::packer::PayloadReport report = vornix::packer::inspect_payload(data, size, checks);
  if (report.defect != nullptr) return std::string(report.defect) + " (" + report.detail + ")";
  return "sound: " + std::to_string(report.records) + " records, " + std::to_string(report.content_bytes) +
         " content bytes";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_outcome(data, size);
  return 0;
}
