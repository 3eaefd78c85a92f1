// Warnings about the names of a payload that another tool wrote, as verify and build
// --payload give them: names the launcher would refuse or write unsafely, and names that
// collide when case is ignored.
#ifndef VORNIX_PACKER_NAME_AUDIT_H
#define VORNIX_PACKER_NAME_AUDIT_H

#include <cstdint>
#include <string>

#include "packer/command_dispatch.h"
#include "packer/names.h"
#include "packer/container_inspection.h"

namespace vornix::packer {

class NameAuditVisitor : public ContainerVisitor {
 public:
  explicit NameAuditVisitor(Console& console) : console_(console) {}
  void record(std::uint64_t index, const std::u16string& name, std::uint64_t size) override;
  // Records whose name itself is unsafe (collisions not counted).
  std::uint64_t unsafe_names() const { return unsafe_names_; }

 private:
  void warn(const std::string& text);

  Console& console_;
  CollisionIndex collisions_;
  std::uint64_t unsafe_names_ = 0;
};

}  // namespace vornix::packer

#endif
