// A small reader of well-formed XML documents such as application manifests: every element
// with its path from the root, its attributes and its text. Enough to check a manifest's
// content without caring how it is laid out.
#ifndef VORNIX_TESTS_RESOURCES_XML_ELEMENTS_H
#define VORNIX_TESTS_RESOURCES_XML_ELEMENTS_H

#include <map>
#include <string>
#include <vector>

namespace vornix::test {

struct XmlElement {
  std::string path;  // names from the root, "/" between them: "assembly/trustInfo/security"
  std::map<std::string, std::string> attributes;  // values with the five predefined entities resolved
  std::string text;  // character data directly inside, blanks at both ends removed
};

// The elements in document order. Throws std::runtime_error for what is not well-formed:
// an unclosed tag, an end tag that does not match, a repeated attribute, text or a second
// element outside the root, an unknown entity.
std::vector<XmlElement> xml_elements(const std::string& document);

}  // namespace vornix::test

#endif
