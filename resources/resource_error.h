// The one failure of the resources library: an input that cannot become, or is not, what a
// launcher executable carries. The message names the input (setting, file or image) and
// says what is wrong with it, ready to be shown to the user as it is.
#ifndef VORNIX_RESOURCES_RESOURCE_ERROR_H
#define VORNIX_RESOURCES_RESOURCE_ERROR_H

#include <stdexcept>
#include <string>

namespace vornix::resources {

class ResourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The one shape of a message: what it is about, then what is wrong ("a.png: is 8-bit ...").
  ResourceError(const std::string& subject, const std::string& problem)
      : std::runtime_error(subject + ": " + problem) {}
};

}  // namespace vornix::resources

#endif
