#include "packer/extractor.h"

#include <memory>
#include <unordered_map>

#include "packer/file_access.h"
#include "packer/names.h"
#include "packer/system_files.h"
#include "packer/text.h"
#include "format/container.h"
#include "resources/failure.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

// Where each record lands: its name's components, each spelled as the first record that
// needed that file or folder spelled it (Windows ignores case and keeps the first spelling).
class Placement {
 public:
  // The file's node and its path below `folder`; `replaces` tells whether an earlier record
  // already wrote that file.
  NameTree::NodeId place(const std::u16string& name, const fs::path& folder, fs::path& path,
                         bool& replaces) {
    NameTree::NodeId node = NameTree::kRoot;
    path = folder;
    for (std::u16string_view component : split_container_name(name)) {
      bool added = false;
      node = tree_.child(node, component, added);
      path /= fs::path(tree_[node].spelling);
      replaces = !added;
    }
    return node;
  }

 private:
  NameTree tree_;
};

// First pass: every name against pack's rules and the names before it.
class NameCheck : public ContainerVisitor {
 public:
  explicit NameCheck(ExtractOutcome& outcome) : outcome_(outcome) {}

  void record(std::uint64_t index, const std::u16string& name, std::uint64_t) override {
    const std::string shown = shown_record(index, name);
    const NameProblem problem = check_container_name(name);
    if (problem != NameProblem::none) {
      note(outcome_.refusals, outcome_.refused, shown + ": name " + describe(problem));
      return;
    }
    const CollisionIndex::Collision collision = collisions_.add(name);
    if (collision.kind == CollisionIndex::Kind::none) return;
    const std::string line = shown + ": " + describe_collision(collision, true);
    if (collision.kind == CollisionIndex::Kind::same_name) {
      note(outcome_.replacements, outcome_.replacing, line);
    } else {
      note(outcome_.refusals, outcome_.refused, line);
    }
  }

 private:
  static void note(std::vector<std::string>& lines, std::uint64_t& count, std::string line) {
    if (lines.size() < ExtractOutcome::kListedLines) lines.push_back(std::move(line));
    ++count;
  }

  ExtractOutcome& outcome_;
  CollisionIndex collisions_;
};

// Second pass: the files.
class FileWriter : public ContainerVisitor {
 public:
  FileWriter(const fs::path& folder, ExtractOutcome& outcome) : folder_(folder), outcome_(outcome) {}

  void record(std::uint64_t, const std::u16string& name, std::uint64_t) override {
    close();
    bool replaces = false;
    const NameTree::NodeId file = placement_.place(name, folder_, path_, replaces);
    if (!replaces) ++outcome_.files_written;
    size_ = &sizes_[file];
    outcome_.bytes_written -= *size_;
    *size_ = 0;
    std::error_code ec;
    files::create_directories(path_.parent_path(), ec);
    if (ec) throw Failure(Failure::input, display_path(path_.parent_path()), "cannot be created: " + ec.message());
    out_ = std::make_unique<OutputFile>(path_);
  }

  void data(const unsigned char* bytes, std::size_t size) override {
    out_->write(bytes, size);
    outcome_.bytes_written += size;
    *size_ += size;
  }

  void close() {
    if (!out_) return;
    std::unique_ptr<OutputFile> file = std::move(out_);
    file->close();
  }

 private:
  const fs::path& folder_;
  ExtractOutcome& outcome_;
  Placement placement_;
  fs::path path_;
  std::unique_ptr<OutputFile> out_;
  std::unordered_map<NameTree::NodeId, std::uint64_t> sizes_;  // of the files written
  std::uint64_t* size_ = nullptr;            // the current file's entry
};

// Refuses a target that exists and is not an empty folder, so that nothing already there (a
// symbolic link, say) can redirect a write.
void check_target(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(files::symlink_status(folder, ec))) return;
  if (!fs::is_directory(files::status(folder, ec))) {
    throw Failure(Failure::input, display_path(folder), "exists and is not a folder");
  }
  if (!files::folder_is_empty(folder, ec)) {
    throw Failure(Failure::input, display_path(folder) +
                      ": is not empty; extract writes only into a new or empty folder");
  }
}

}  // namespace

ExtractOutcome extract_payload(const PayloadSource& source, const fs::path& folder) {
  check_target(folder);
  ExtractOutcome outcome;
  NameCheck check(outcome);
  outcome.report = inspect_source(source, check);
  if (outcome.report.defect != nullptr || outcome.refused != 0) return outcome;

  std::error_code ec;
  files::create_directories(folder, ec);
  if (ec) throw Failure(Failure::input, display_path(folder), "cannot be created: " + ec.message());
  FileWriter writer(folder, outcome);
  inspect_source(source, writer);
  writer.close();
  return outcome;
}

}  // namespace vornix::packer
