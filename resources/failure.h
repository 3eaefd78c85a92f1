// The one failure of the packer and of the resources library beneath it: thrown where the
// failing call is met, with the subject it concerns (a file, a setting, an option or a
// value) and what is wrong with it, and of a kind that gives the packer's exit status. It
// lives here, at the bottom of the two, so that both throw it and nothing translates it.
#ifndef VORNIX_RESOURCES_FAILURE_H
#define VORNIX_RESOURCES_FAILURE_H

#include <stdexcept>
#include <string>

namespace vornix {

class Failure : public std::runtime_error {
 public:
  enum Kind {
    usage,     // the command line is wrong: exit status 1, and a pointer to --help
    input,     // a file, setting, tool or kit given or found cannot serve: exit status 2
    internal,  // the packer broke a rule of its own, whatever it was given: exit status 3
  };

  // The one shape of a message about a subject: "SUBJECT: PROBLEM" ("a.png: is 8-bit ...").
  Failure(Kind kind, const std::string& subject, const std::string& problem)
      : std::runtime_error(subject + ": " + problem), kind_(kind), subject_(subject) {}
  // A message that names its subject within its words ("unknown option '--fast'"), or one
  // about bytes whose file the failing call does not know (see said_of).
  Failure(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  // Empty for a message of the second shape.
  const std::string& subject() const noexcept { return subject_; }

 private:
  Kind kind_;
  std::string subject_;
};

// Runs `reading` over bytes that it knows by no name (the PE reader's, say) and returns what
// it returns; an input failure without a subject is said of `subject`, the file the bytes
// came from: "SUBJECT: PREAMBLE<what is wrong>". Failures that name their subject already,
// such as a read of the file that fails, pass as they are.
template <typename Reading>
auto said_of(const std::string& subject, const std::string& preamble, const Reading& reading) {
  try {
    return reading();
  } catch (const Failure& failure) {
    if (failure.kind() != Failure::input || !failure.subject().empty()) throw;
    throw Failure(Failure::input, subject, preamble + failure.what());
  }
}

}  // namespace vornix

#endif
