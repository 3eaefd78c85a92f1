/*
 * Checks the first record of a payload while the stream passes on to another visitor. `record`
 * opens the check at index 0, `data` feeds it, and `problem` gives the verdict once the entry has
 * gone by whole.
 */
#include "packer/first_entry_check.h"

#include <string_view>

#include "packer/text.h"

namespace vornix::packer {

void FirstEntryCheck::record(std::uint64_t index, const std::u16string& name, std::uint64_t size) {
  in_first_ = index == 0;
  if (in_first_) {
    name_ = name;
    size_ = size;
    check_.emplace(size);
  }
  next_.record(index, name, size);
}

void FirstEntryCheck::data(const unsigned char* bytes, std::size_t size) {
  if (in_first_) {
    check_->add(std::string_view(reinterpret_cast<const char*>(bytes), size));
    seen_ += size;
  }
  next_.data(bytes, size);
}

std::string FirstEntryCheck::problem() const {
  // An entry cut short gets no verdict: with 4096 bytes declared and 1000 seen, the result is
  // empty, so a caller must look for a payload defect first.
  if (!check_ || seen_ != size_) return "";
  const bool program = resources::names_program(name_);
  const std::string problem = program ? check_->program_problem() : check_->problem();
  if (problem.empty()) return "";
  return "'" + utf16_to_display(name_) + (program ? "' is not a 64-bit Windows program: " : "' is not a Windows library: ") +
         problem;
}

std::optional<std::u16string> FirstEntryCheck::first_name() const {
  if (!check_) return std::nullopt;
  return name_;
}

std::string application_mode(const std::u16string& first_entry) {
  const std::string name = utf16_to_display(first_entry);
  return resources::names_program(first_entry) ? "program (" + name + " is started as the launcher's child process)"
                                               : "library (" + name + " is loaded and its run_code called)";
}

}  // namespace vornix::packer
