/*
 * Judges whether a container name can be written unchanged on Windows and whether it collides with
 * names seen before. The name is tested as a whole for length and absolute or drive forms, then
 * split and tested component by component, and the first problem found is the answer. Collisions
 * are found by walking each name down a tree whose nodes are keyed by parent and case-folded
 * component, with flags telling where files and folders were named. That tree persists between
 * calls, so the order of adding decides which name is reported. The remaining functions word both
 * results for messages.
 */
#include "packer/names.h"

#include "packer/text.h"
#include "format/container.h"

namespace vornix::packer {

namespace {

// Device names that Windows reserves in every folder, whatever the extension. COM0, LPT0 and
// the superscript digits are in Microsoft's current list too.
constexpr std::u16string_view kReservedDeviceNames[] = {
    u"CON",  u"PRN",       u"AUX",       u"NUL",       u"CONIN$",    u"CONOUT$", u"COM0",
    u"COM1", u"COM2",      u"COM3",      u"COM4",      u"COM5",      u"COM6",    u"COM7",
    u"COM8", u"COM9",      u"COM\u00B9", u"COM\u00B2", u"COM\u00B3", u"LPT0",    u"LPT1",
    u"LPT2", u"LPT3",      u"LPT4",      u"LPT5",      u"LPT6",      u"LPT7",    u"LPT8",
    u"LPT9", u"LPT\u00B9", u"LPT\u00B2", u"LPT\u00B3",
};

bool is_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Folding a to z alone is enough here, since the letters in the reserved names are all ASCII; the
// superscript digits must match exactly.
bool equal_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Windows matches device names on the part before the first dot, with trailing blanks
// dropped: "nul.txt" and "CON .log" name devices too.
bool is_reserved_device_name(std::u16string_view component) {
  // Without a dot, find gives npos and substr keeps the whole component. "CON .log" is cut to "CON
  // " here and to "CON" by the loop below.
  std::u16string_view stem = component.substr(0, component.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (std::u16string_view reserved : kReservedDeviceNames) {
    if (equal_ignoring_ascii_case(stem, reserved)) return true;
  }
  return false;
}

bool has_unpaired_surrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound is tested before the next unit is read, so a high surrogate at the very end falls
    // through to the branch below and counts as unpaired.
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Skips the low half as well: for D83D DE00 the loop goes on after both units, or the low
      // one would be taken for a stray.
      ++i;
    } else if (is_surrogate(text[i])) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string describe(NameProblem problem) {
  switch (problem) {
    case NameProblem::none:
      return "is accepted";
    case NameProblem::empty:
      return "is empty";
    case NameProblem::too_long:
      return "is longer than " + std::to_string(PAYLOAD_NAME_MAX_UNITS) + " UTF-16 units";
    case NameProblem::absolute:
      return "is an absolute path";
    case NameProblem::drive_qualified:
      return "starts with a drive letter";
    case NameProblem::empty_component:
      return "has an empty path component";
    case NameProblem::dot_component:
      return "has a '.' or '..' path component";
    case NameProblem::control_character:
      return "contains a control character";
    case NameProblem::stream_colon:
      return "contains ':', which would address an alternate data stream on Windows";
    case NameProblem::forbidden_character:
      return "contains one of < > \" / \\ | ? *, which Windows forbids in file names";
    case NameProblem::trailing_dot_or_blank:
      return "has a component ending in a dot or a blank, which Windows would drop";
    case NameProblem::reserved_device_name:
      return "has a component that Windows reserves as a device name (CON, NUL, COM1, ...)";
    case NameProblem::component_too_long:
      return "has a component longer than " + std::to_string(kMaxComponentUnits) + " UTF-16 units";
    case NameProblem::invalid_encoding:
      return "is not valid Unicode text (UTF-8 or UTF-16)";
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return "has an unknown problem";
}

NameProblem check_component(std::u16string_view component) {
  if (component.empty()) return NameProblem::empty_component;
  // Tested before the trailing dot rule, which would otherwise claim both of these and give a less
  // exact message.
  if (component == u"." || component == u"..") return NameProblem::dot_component;
  for (char16_t unit : component) {
    if (unit < 0x20) return NameProblem::control_character;
    if (unit == u':') return NameProblem::stream_colon;
    if (std::u16string_view(u"<>\"/\\|?*").find(unit) != std::u16string_view::npos) {
      return NameProblem::forbidden_character;
    }
  }
  if (has_unpaired_surrogate(component)) return NameProblem::invalid_encoding;
  if (component.size() > kMaxComponentUnits) return NameProblem::component_too_long;
  // back() needs a non-empty component, which the first test of this function ensures.
  if (component.back() == u'.' || component.back() == u' ') {
    return NameProblem::trailing_dot_or_blank;
  }
  if (is_reserved_device_name(component)) return NameProblem::reserved_device_name;
  return NameProblem::none;
}

NameProblem check_container_name(std::u16string_view name) {
  if (name.empty()) return NameProblem::empty;
  if (name.size() > PAYLOAD_NAME_MAX_UNITS) return NameProblem::too_long;
  if (name[0] == PAYLOAD_NAME_SEPARATOR || name[0] == u'/') return NameProblem::absolute;
  // Setting bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63). A name such as "1:x"
  // is not drive-qualified and is refused later for its colon.
  const char16_t letter = name[0] | 0x20;
  if (name.size() >= 2 && name[1] == u':' && letter >= u'a' && letter <= u'z') {
    return NameProblem::drive_qualified;
  }
  for (std::u16string_view component : split_container_name(name)) {
    const NameProblem problem = check_component(component);
    if (problem != NameProblem::none) return problem;
  }
  return NameProblem::none;
}

// The views point into the caller's text, which must outlive them. Empty pieces are kept, so "a\"
// gives "a" and "", and an empty name gives one empty component; check_container_name relies on
// this to refuse doubled and trailing separators.
std::vector<std::u16string_view> split_container_name(std::u16string_view name) {
  std::vector<std::u16string_view> components;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find(char16_t{PAYLOAD_NAME_SEPARATOR}, start);
    components.push_back(name.substr(start, end == std::u16string_view::npos ? end : end - start));
    if (end == std::u16string_view::npos) return components;
    start = end + 1;
  }
}

// Node 0 is the root and exists from the start, so kRoot is a valid parent and the first real
// component gets id 1.
NameTree::NameTree() : nodes_(1) {}

std::size_t NameTree::KeyHash::operator()(const Key& key) const {
  return std::hash<std::u16string>()(key.folded) * 31 + key.parent;
}

NameTree::NodeId NameTree::child(NodeId parent, std::u16string_view component, bool& added) {
  // The candidate id is the index the next node will have. If the key exists, emplace changes
  // nothing and the slot holds the earlier id, so a node must be appended exactly when an
  // insertion took place. Appending can move the nodes, so hold ids, not references, across calls.
  const auto [slot, inserted] =
      children_.emplace(Key{parent, case_fold_key(component)}, static_cast<NodeId>(nodes_.size()));
  added = inserted;
  if (inserted) {
    Node node;
    node.parent = parent;
    node.spelling = std::u16string(component);
    nodes_.push_back(std::move(node));
  }
  return slot->second;
}

std::u16string NameTree::name_of(NodeId node) const {
  std::vector<NodeId> path;
  // Collects the ids from the leaf up to the root, which has no spelling and is left out; the loop
  // below reads them backwards.
  for (NodeId at = node; at != kRoot; at = nodes_[at].parent) path.push_back(at);
  std::u16string name;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!name.empty()) name += char16_t{PAYLOAD_NAME_SEPARATOR};
    name += nodes_[*it].spelling;
  }
  return name;
}

// Every name is recorded, even one that collides. After "a\b", adding "A" reports folder_of_other
// with "a\b"; after "a", adding "A\c" reports file_on_path with "a".
CollisionIndex::Collision CollisionIndex::add(std::u16string_view name) {
  const std::vector<std::u16string_view> components = split_container_name(name);
  Collision on_path;  // the first file that a folder of this name would have to replace
  std::vector<NameTree::NodeId> folders;
  NameTree::NodeId node = NameTree::kRoot;
  for (std::size_t i = 0; i < components.size(); ++i) {
    bool added = false;
    node = tree_.child(node, components[i], added);
    if (i + 1 == components.size()) break;
    if (tree_[node].file && on_path.kind == Kind::none) on_path = {Kind::file_on_path, tree_.name_of(node)};
    folders.push_back(node);
  }
  Collision collision;
  // A clash at the name's own node takes precedence over one on its path. The flags must be read
  // before this name sets its own below, or it would collide with itself.
  if (tree_[node].file) {
    collision = {Kind::same_name, tree_.name_of(node)};
  } else if (tree_[node].folder) {
    collision = {Kind::folder_of_other, tree_.name_of(tree_[node].first_below)};
  } else {
    collision = on_path;
  }
  for (NameTree::NodeId folder : folders) {
    // Only the first file below a folder is kept, so later reports name the earliest one.
    if (!tree_[folder].folder) tree_[folder].first_below = node;
    tree_[folder].folder = true;
  }
  tree_[node].file = true;
  return collision;
}

std::string shown_record(std::uint64_t index, std::u16string_view name) {
  return "record " + std::to_string(index + 1) + " '" + utf16_to_display(name) + "'";
}

// The `later_replaces` argument affects only the same_name wording.
std::string describe_collision(const CollisionIndex::Collision& collision, bool later_replaces) {
  const std::string other = "'" + utf16_to_display(collision.other) + "'";
  switch (collision.kind) {
    case CollisionIndex::Kind::none:
      break;
    case CollisionIndex::Kind::same_name:
      return "is the same name as " + other + ", case ignored" + (later_replaces ? "; it replaces that file" : "");
    case CollisionIndex::Kind::folder_of_other:
      return "is a file where " + other + " needs a folder, case ignored";
    case CollisionIndex::Kind::file_on_path:
      return "needs a folder where " + other + " is a file, case ignored";
  }
  return {};
}

}  // namespace vornix::packer
