// Entry names: what the container can carry and the launcher can write safely on Windows.
//
// The launcher writes each entry at "<extraction directory>\<name>" exactly as the name
// stands, without checks of its own, so the packer refuses every name that could fail there,
// land elsewhere, or be silently changed by Windows. verify uses the same rules to warn about
// payloads that other tools made.
#ifndef VORNIX_PACKER_NAMES_H
#define VORNIX_PACKER_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vornix::packer {

// NTFS and the Windows file APIs take at most this many UTF-16 units per path component.
constexpr std::size_t kMaxComponentUnits = 255;

enum class NameProblem {
  none,
  empty,                  // no units at all (would read as the end marker)
  too_long,               // over PAYLOAD_NAME_MAX_UNITS units
  absolute,               // starts with a separator
  drive_qualified,        // "C:..."
  empty_component,        // "a\\b", trailing separator
  dot_component,          // "." or ".."
  control_character,      // U+0000..U+001F
  stream_colon,           // ':' would address an alternate data stream
  forbidden_character,    // < > " / \ | ? * inside a component
  trailing_dot_or_blank,  // Windows strips these from a component
  reserved_device_name,   // CON, NUL, COM1, ... with or without extension
  component_too_long,     // over kMaxComponentUnits units
  invalid_encoding,       // not valid UTF-8 (input file names) or UTF-16 (container names)
};

// One line of English for messages, e.g. "contains ':', which would address an alternate
// data stream".
std::string describe(NameProblem problem);

// Checks one path component (a file or folder name, without separators).
NameProblem check_component(std::u16string_view component);

// Checks a whole container name: UTF-16 units, components separated by '\'.
NameProblem check_container_name(std::u16string_view name);

// Splits a container name at its '\' separators.
std::vector<std::u16string_view> split_container_name(std::u16string_view name);

// The files and folders that container names make on Windows, where case is ignored: one
// node per distinct file or folder, each keeping the spelling it was first met with. Its
// cost grows with the number of distinct files and folders, never with depth times names.
class NameTree {
 public:
  using NodeId = std::uint32_t;
  static constexpr NodeId kRoot = 0;
  struct Node {
    NodeId parent = kRoot;
    std::u16string spelling;  // the component as first met
    bool file = false;        // a name ends here
    bool folder = false;      // a longer name passes through here
    NodeId first_below = kRoot;  // as a folder: the first file named below it
  };

  NameTree();
  // The node for `component` below `parent`, case ignored; made with this spelling if new.
  NodeId child(NodeId parent, std::u16string_view component, bool& added);
  Node& operator[](NodeId node) { return nodes_[node]; }
  // The node's whole name, each component spelled as first met, '\' between them.
  std::u16string name_of(NodeId node) const;

 private:
  struct Key {
    NodeId parent;
    std::u16string folded;
    bool operator==(const Key& other) const { return parent == other.parent && folded == other.folded; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  std::vector<Node> nodes_;
  std::unordered_map<Key, NodeId, KeyHash> children_;
};

// Finds names that would land on the same file or folder on Windows, where case is ignored:
// two equal names, or a file whose name is also a folder on another name's path.
class CollisionIndex {
 public:
  enum class Kind {
    none,
    same_name,        // `other` is the same name, case ignored
    folder_of_other,  // the new name is a file, but `other` needs a folder of that name
    file_on_path,     // `other` is a file where the new name needs a folder
  };
  struct Collision {
    Kind kind = Kind::none;
    std::u16string other;
  };

  // Records a container name; reports its first collision with the names recorded before.
  // `other` is spelled as the first names that made its folders and file spelled them.
  Collision add(std::u16string_view name);

 private:
  NameTree tree_;
};

// How messages about a container's records name one: "record N 'name'" (N from 1).
std::string shown_record(std::uint64_t index, std::u16string_view name);

// What is wrong with a name that collides, as words that follow the name, such as "needs a
// folder where 'a' is a file, case ignored"; empty for Kind::none. In a payload a later
// record of the same name replaces the earlier one's file, and `later_replaces` says so.
std::string describe_collision(const CollisionIndex::Collision& collision, bool later_replaces = false);

}  // namespace vornix::packer

#endif
