// The check of a payload's first entry, the application, as verify and build --payload make
// it while the payload is decoded: a 64-bit x86-64 DLL that exports run_code or, under a name
// that ends in .exe, a 64-bit x86-64 program. Memory holds the entry's headers and export
// table, never the entry whole.
#ifndef VORNIX_PACKER_FIRST_ENTRY_CHECK_H
#define VORNIX_PACKER_FIRST_ENTRY_CHECK_H

#include <cstdint>
#include <optional>
#include <string>

#include "packer/container_inspection.h"
#include "resources/pe_image.h"

namespace vornix::packer {

// Hands every record and its data on to `next`, and checks the first record's data.
class FirstEntryCheck : public ContainerVisitor {
 public:
  explicit FirstEntryCheck(ContainerVisitor& next) : next_(next) {}
  void record(std::uint64_t index, const std::u16string& name, std::uint64_t size) override;
  void data(const unsigned char* bytes, std::size_t size) override;
  // Once the first record was read whole: empty when it is what its name says, else
  // "'NAME' is not a Windows library: REASON" or "'NAME' is not a 64-bit Windows program:
  // REASON". Empty too when no record was read whole.
  std::string problem() const;
  // The first record's name, once it was read.
  std::optional<std::u16string> first_name() const;

 private:
  ContainerVisitor& next_;
  std::u16string name_;
  std::uint64_t size_ = 0;
  std::uint64_t seen_ = 0;
  std::optional<resources::StreamedLibraryCheck> check_;
  bool in_first_ = false;
};

// How a launcher runs a payload whose first entry has this name: "library (NAME is loaded
// ...)" or "program (NAME is started ...)".
std::string application_mode(const std::u16string& first_entry);

}  // namespace vornix::packer

#endif
