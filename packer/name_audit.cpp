/*
 * Warns about each record whose name breaks the naming rules, counting those, and about each that
 * collides with an earlier record.
 */
#include "packer/name_audit.h"

#include "packer/command_support.h"

namespace vornix::packer {

void NameAuditVisitor::record(std::uint64_t index, const std::u16string& name, std::uint64_t) {
  const std::string shown = shown_record(index, name);
  const NameProblem problem = check_container_name(name);
  if (problem != NameProblem::none) {
    ++unsafe_names_;
    warn(shown + ": name " + describe(problem));
  }
  // Names that failed the check are added too, so later records can still collide with them.
  const CollisionIndex::Collision collision = collisions_.add(name);
  if (collision.kind != CollisionIndex::Kind::none) warn(shown + ": " + describe_collision(collision, true));
}

void NameAuditVisitor::warn(const std::string& text) { print_problem(console_, "warning: " + text); }

}  // namespace vornix::packer
