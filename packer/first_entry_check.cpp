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
  if (!check_ || seen_ != size_) return "";
  const std::string problem = check_->problem();
  if (problem.empty()) return "";
  return "'" + utf16_to_display(name_) + "' is not a Windows library: " + problem;
}

}  // namespace vornix::packer
