/*
 * Turns the application, the input files and folders and the output paths into an ordered list of
 * container entries, together with the reasons to refuse them. `plan_pack` drives a `Gatherer`,
 * which learns the outputs first, since the files it finds are compared with them, and then walks
 * the inputs into `candidates`. Refusals go into the shared plan as text instead of ending the
 * run, so one pass can report several. Afterwards the candidates are freed of repeats of the
 * application, sorted, named and tested for colliding names.
 */
#include "packer/inputs.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "packer/file_access.h"
#include "packer/folder_listing.h"
#include "packer/names.h"
#include "packer/payload_source.h"
#include "packer/text.h"
#include "format/container.h"
#include "resources/failure.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

// One file accepted for packing, its name still in components. `source` keeps the path as it was
// met, for messages and the plan, while `resolved` identifies the file whichever links lead to it.
struct Candidate {
  fs::path source;
  fs::path resolved;  // canonical path of the file, links followed
  std::vector<std::u16string> components;
  std::uint64_t size = 0;
  FileIdentity identity;
};

// A file being written: the folder entry that it replaces, the file that entry leads to now
// (links followed), and whether that is an earlier output of this tool.
struct Output {
  fs::path given;
  fs::path entry;
  fs::path resolved;
  bool exists = false;
  bool built = false;    // a payload or launcher that vornix-onefile wrote, safe to replace
  bool clashes = false;  // reported already
};

// A payload file ("WUZ" first) or a launcher with a payload that its locator finds.
bool built_by_this_tool(const fs::path& path) {
  // An input Failure here only means that the file is neither a payload nor a launcher. Other
  // kinds pass on, so that an internal fault is not mistaken for somebody's file.
  try {
    const PayloadSource source = load_payload_source(path);
    return source.image || source.read(0, PAYLOAD_MAGIC_LENGTH) == PAYLOAD_MAGIC;
  } catch (const Failure& failure) {
    if (failure.kind() != Failure::input) throw;
    return false;
  }
}

// The folder entry a path names: its folder resolved, its own name kept as it is.
fs::path entry_of(const fs::path& path) {
  // Resolves the parent alone: for a link out/app.exe that leads to /data/x.exe, the result is the
  // real path of out followed by app.exe. A bare file name has no parent, so the current folder
  // stands in.
  std::error_code ec;
  const fs::path folder = files::weakly_canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
  return folder / path.filename();
}

// Compares whole components, so /a/b holds /a/b/c and itself but not /a/bc. Both paths must be
// resolved beforehand, since links and ".." are compared as plain text.
bool lies_within(const fs::path& folder, const fs::path& path) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

std::u16string join_components(const std::vector<std::u16string>& components) {
  std::u16string name;
  for (const std::u16string& component : components) {
    if (!name.empty()) name += char16_t{PAYLOAD_NAME_SEPARATOR};
    name += component;
  }
  return name;
}

// Component by component, case ignored; exact units break ties. Top-level files come before
// anything inside a folder.
bool comes_before(const Candidate& a, const Candidate& b) {
  const bool a_nested = a.components.size() > 1, b_nested = b.components.size() > 1;
  if (a_nested != b_nested) return b_nested;
  const auto folded_less = [](const std::u16string& x, const std::u16string& y) {
    return case_fold_key(x) < case_fold_key(y);
  };
  if (std::lexicographical_compare(a.components.begin(), a.components.end(), b.components.begin(),
                                   b.components.end(), folded_less)) {
    return true;
  }
  if (std::lexicographical_compare(b.components.begin(), b.components.end(), a.components.begin(),
                                   a.components.end(), folded_less)) {
    return false;
  }
  // Reached when neither name folds before the other, as with Read.txt and read.txt. The raw units
  // then decide, because std::sort gives equal elements no fixed order.
  return a.components < b.components;
}

// Writes its findings into the caller's plan, which it holds by reference, so the plan must
// outlive it. Folders have to be added before `refuse_foreign_outputs_in_folders` is called,
// because that method goes through the roots that `add_folder` collects.
class Gatherer {
 public:
  Gatherer(PackPlan& plan, const std::vector<fs::path>& outputs) : plan_(plan) {
    for (const fs::path& output : outputs) {
      std::error_code ec;
      const fs::path resolved = files::weakly_canonical(output, ec);
      if (ec) continue;
      Output known{output, entry_of(output), resolved};
      known.exists = fs::exists(files::status(output, ec));
      const std::string problem = output_type_problem(output);
      if (!problem.empty()) {
        plan_.output_clashes.push_back(problem);
        // Marks the output as reported, so that neither `add_file` nor
        // `refuse_foreign_outputs_in_folders` adds a second line for it.
        known.clashes = true;
      } else if (known.exists) {
        known.built = built_by_this_tool(output);
      }
      outputs_.push_back(known);
    }
  }

  // An existing output in an input folder (its entry there, or a link to a file there) that is
  // not an earlier output of this tool is somebody's file: it is left as it is.
  void refuse_foreign_outputs_in_folders() {
    for (Output& output : outputs_) {
      if (output.clashes || !output.exists || output.built) continue;
      for (const fs::path& root : roots_) {
        // Both paths count: the entry may lie in the folder while its link leads elsewhere, or a
        // link elsewhere may lead to a file in the folder.
        if (!lies_within(root, output.entry) && !lies_within(root, output.resolved)) continue;
        plan_.output_clashes.push_back(display_path(output.given) + ": the output lies in the input folder " +
                                       display_path(root) + " (links followed) and is not a payload or "
                                       "executable that vornix-onefile built; it is left as it is");
        output.clashes = true;
        break;
      }
    }
  }

  std::vector<Candidate> candidates;

  void problem(const fs::path& path, const std::string& text) {
    plan_.problems.push_back(display_path(path) + ": " + text);
  }

  // The component for `path`'s file name, or nullopt after reporting why it is refused.
  std::optional<std::u16string> component_of(const fs::path& path) {
    const std::optional<std::u16string> component = file_name_to_utf16(path.filename());
    const NameProblem name_problem =
        component ? check_component(*component) : NameProblem::invalid_encoding;
    if (name_problem != NameProblem::none) {
      problem(path, "name " + describe(name_problem));
      return std::nullopt;
    }
    return component;
  }

  // A file named on the command line: taken at the top level, links followed.
  void add_single_file(const fs::path& path, const char* named_as) {
    std::error_code ec;
    // The status follows links, so a link that leads nowhere is reported as not existing.
    const fs::file_status status = files::status(path, ec);
    if (!fs::is_regular_file(status)) {
      problem(path, fs::exists(status) ? "is not a regular file" : "does not exist");
      return;
    }
    if (auto component = component_of(path)) {
      add_file(path, files::canonical(path, ec), {*component}, named_as);
    }
  }

  void add_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path root = files::canonical(folder, ec);
    if (ec) {
      problem(folder, "cannot be opened: " + ec.message());
      return;
    }
    // `visit` measures links against `root_` while this folder is walked, and `roots_` keeps it
    // for the later output check. The walk starts from the path as given, so messages show the
    // user's spelling, with the resolved root as the first ancestor.
    root_ = root;
    roots_.push_back(root);
    walk(folder, {}, {root});
  }

 private:
  // `named_as` is set for a file named on the command line, which is never taken for an old
  // output lying in a folder.
  void add_file(const fs::path& path, const fs::path& resolved, std::vector<std::u16string> components,
                const char* named_as = nullptr) {
    // A match with an output ends the method without a candidate. An earlier output met in a
    // folder is passed over silently, whereas the same file named on the command line becomes a
    // clash.
    for (Output& output : outputs_) {
      if (output.resolved != resolved) continue;
      // An earlier output of this tool, met in an input folder, is simply not packed.
      if (named_as == nullptr && output.built) return;
      if (output.clashes) return;
      output.clashes = true;
      plan_.output_clashes.push_back(display_path(output.given) + ": the output is " +
                                     (named_as != nullptr ? named_as : "the file") + " " +
                                     display_path(path) +
                                     (named_as != nullptr ? "" : " of an input folder") +
                                     " (links followed); writing it would destroy that input");
      return;
    }
    std::error_code ec;
    const std::uint64_t size = files::file_size(resolved, ec);
    const std::optional<FileIdentity> identity = file_identity(resolved);
    if (ec || !identity) {
      problem(path, "cannot be read: " + (ec ? ec.message() : std::string("no file information")));
      return;
    }
    candidates.push_back({path, resolved, std::move(components), size, *identity});
  }

  // `ancestors` holds the canonical paths of the folders being walked, to catch link loops.
  void walk(const fs::path& folder, const std::vector<std::u16string>& prefix,
            std::vector<fs::path> ancestors) {
    std::error_code ec;
    std::vector<fs::path> entries;
    if (!list_folder(folder, entries, ec)) {
      problem(folder, "cannot be listed: " + ec.message());
      return;
    }
    // An empty prefix means the input folder itself, which gets no warning when it is empty.
    if (entries.empty() && !prefix.empty()) {
      plan_.warnings.push_back(display_path(folder) +
                               ": empty folder left out (a payload carries only files)");
    }
    for (const fs::path& entry : entries) visit(entry, prefix, ancestors);
  }

  void visit(const fs::path& path, const std::vector<std::u16string>& prefix,
             const std::vector<fs::path>& ancestors) {
    std::error_code ec;
    const std::optional<std::u16string> component = component_of(path);
    if (!component) return;
    std::vector<std::u16string> components = prefix;
    components.push_back(*component);

    const fs::path resolved = files::canonical(path, ec);
    if (ec) {
      problem(path, fs::is_symlink(files::symlink_status(path, ec))
                        ? "is a symbolic link that leads nowhere"
                        : "cannot be resolved: " + ec.message());
      return;
    }
    // Tested before the file type, so a link out of the folder is refused whether it leads to a
    // file or to a folder.
    if (!lies_within(root_, resolved)) {
      problem(path, "is a symbolic link to " + display_path(resolved) + ", outside the folder " +
                        display_path(root_));
      return;
    }
    const fs::file_status status = files::status(resolved, ec);
    if (fs::is_directory(status)) {
      // Looks only at the folders above this one, not at all folders visited. A link to a sibling
      // folder is thus walked again under its own name, while a link to a folder above would
      // recurse without end.
      if (std::find(ancestors.begin(), ancestors.end(), resolved) != ancestors.end()) {
        problem(path, "is a symbolic link back to a folder that contains it");
        return;
      }
      std::vector<fs::path> inner = ancestors;
      inner.push_back(resolved);
      walk(path, components, std::move(inner));
    } else if (fs::is_regular_file(status)) {
      add_file(path, resolved, std::move(components));
    } else {
      problem(path, "is neither a regular file nor a folder");
    }
  }

  PackPlan& plan_;
  std::vector<Output> outputs_;
  std::vector<fs::path> roots_;  // of the input folders
  fs::path root_;
};

}  // namespace

// A name takes two bytes per UTF-16 unit and two for one more unit. For app.dll, with 7 units,
// that is 16 bytes, to which the size field and the content are added.
std::uint64_t PackPlan::container_size() const {
  std::uint64_t size = 2;  // the end marker
  for (const PackEntry& entry : entries) {
    size += 2 * (entry.name.size() + 1) + PAYLOAD_SIZE_FIELD_BYTES + entry.size;
  }
  return size;
}

std::string output_type_problem(const fs::path& output) {
  std::error_code ec;
  const fs::file_status status = files::status(output, ec);
  if (!fs::exists(status) || fs::is_regular_file(status)) return "";
  const char* kind = fs::is_directory(status) ? "a folder" : fs::is_fifo(status) ? "a named pipe"
                     : fs::is_socket(status) ? "a socket" : "a device or other special file";
  return display_path(output) + ": is " + kind + ", not a regular file; it is left as it is";
}

PackPlan plan_pack(const fs::path& application, const std::vector<fs::path>& inputs,
                   const std::vector<fs::path>& outputs) {
  PackPlan plan;
  Gatherer gatherer(plan, outputs);
  // Comes before the other inputs so that the application is `candidates.front()`, on which the
  // image check, the removal of repeats and the sort below rely.
  gatherer.add_single_file(application, "the application library");
  // False when the application was refused. A problem or an output clash then already stands in
  // the plan, and the image check is skipped.
  const bool have_application = !gatherer.candidates.empty();
  if (have_application) {
    if (resources::names_program(application.filename().u16string())) {
      const std::string problem = resources::program_problem(FileImageBytes(application));
      if (!problem.empty()) plan.problems.push_back(display_path(application) + " is not a 64-bit Windows program: " + problem);
    } else {
      const std::string problem = resources::library_problem(FileImageBytes(application));
      if (!problem.empty()) plan.problems.push_back(display_path(application) + " is not a Windows library: " + problem);
    }
  }

  for (const fs::path& input : inputs) {
    std::error_code ec;
    if (files::is_directory(input)) {
      gatherer.add_folder(input);
    } else {
      gatherer.add_single_file(input, "the input file");
    }
  }
  gatherer.refuse_foreign_outputs_in_folders();
  std::vector<Candidate>& candidates = gatherer.candidates;
  if (have_application) {
    const fs::path& application_file = candidates.front().resolved;
    // Starting at the second element keeps the application itself and drops other paths to the
    // same file, even links with another name. Two links to some other file both stay, as entries
    // of their own.
    candidates.erase(
        std::remove_if(candidates.begin() + 1, candidates.end(),
                       [&](const Candidate& c) { return c.resolved == application_file; }),
        candidates.end());
    std::sort(candidates.begin() + 1, candidates.end(), comes_before);
  }

  CollisionIndex collisions;
  for (Candidate& candidate : candidates) {
    PackEntry entry{candidate.source, join_components(candidate.components), candidate.size,
                    candidate.identity};
    const std::string shown = "'" + utf16_to_display(entry.name) + "'";
    // Counts the joined name, separators included. A name refused here does not enter the
    // collision index, so it causes no further message about a later entry.
    if (entry.name.size() > PAYLOAD_NAME_MAX_UNITS) {
      gatherer.problem(entry.source, "name " + shown + " " + describe(NameProblem::too_long));
      continue;
    }
    const CollisionIndex::Collision collision = collisions.add(entry.name);
    if (collision.kind != CollisionIndex::Kind::none) {
      gatherer.problem(entry.source, "name " + shown + " " + describe_collision(collision));
    }
    // A colliding entry is still added, but the problem recorded above keeps the plan from being
    // packed.
    plan.entries.push_back(std::move(entry));
  }
  return plan;
}

}  // namespace vornix::packer
