#include "packer/name_audit.h"

#include "packer/command_line.h"
#include "packer/text.h"

namespace vornix::packer {

void NameAuditVisitor::record(std::uint64_t index, const std::u16string& name, std::uint64_t) {
  const std::string shown = shown_record(index, name);
  const NameProblem problem = check_container_name(name);
  if (problem != NameProblem::none) {
    ++unsafe_names_;
    warn(shown + ": name " + describe(problem));
  }
  const CollisionIndex::Collision collision = collisions_.add(name);
  const std::string other = "'" + utf16_to_display(collision.other) + "'";
  switch (collision.kind) {
    case CollisionIndex::Kind::none:
      break;
    case CollisionIndex::Kind::same_name:
      warn(shown + ": same name as " + other + " when case is ignored; it replaces that file");
      break;
    case CollisionIndex::Kind::folder_of_other:
    case CollisionIndex::Kind::file_on_path:
      warn(shown + ": " + describe_folder_collision(collision));
      break;
  }
}

void NameAuditVisitor::warn(const std::string& text) { print_problem(console_, "warning: " + text); }

}  // namespace vornix::packer
