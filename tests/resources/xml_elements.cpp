/*
 * Reads an XML document in one pass from left to right and returns its elements as a flat list. A
 * stack of open elements gives each new element its path, receives character data for the
 * innermost one and is checked against end tags. The helpers resolve entities and trim blanks; any
 * breach they or the main loop find is thrown, so a caller gets the whole list or nothing.
 */
#include "xml_elements.h"

#include <stdexcept>

namespace vornix::test {
namespace {

const char* const blanks = " \t\r\n";

[[noreturn]] void malformed(const std::string& what, std::size_t at) {
  throw std::runtime_error("malformed XML at byte " + std::to_string(at) + ": " + what);
}

// Resolved characters are not scanned again: "&amp;lt;" gives "&lt;", because i jumps to the
// semicolon after "amp". Numeric references are not in the table and are refused.
std::string resolve_entities(const std::string& text, std::size_t at) {
  static const std::map<std::string, char> entities = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    if (end == std::string::npos || !entities.count(text.substr(i + 1, end - i - 1))) {
      malformed("unknown entity", at + i);
    }
    out += entities.at(text.substr(i + 1, end - i - 1));
    i = end;
  }
  return out;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(blanks);
  // Without this return, an all-blank text would make substr throw std::out_of_range.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// NUL needs its own test: the string literal ends at it, so find would never see it as a
// separator.
bool is_name_char(char c) { return c != '\0' && std::string(" \t\r\n/>=").find(c) == std::string::npos; }

}  // namespace

std::vector<XmlElement> xml_elements(const std::string& document) {
  std::vector<XmlElement> elements;
  // An index stays valid when `elements` grows and moves its storage; a pointer would not.
  std::vector<std::pair<std::string, std::size_t>> open;  // name, index in `elements`
  bool root_seen = false;
  std::size_t at = 0;
  while (at < document.size()) {
    if (document[at] != '<') {
      const std::size_t end = std::min(document.find('<', at), document.size());
      const std::string text = document.substr(at, end - at);
      if (open.empty()) {
        if (text.find_first_not_of(blanks) != std::string::npos) malformed("text outside the root", at);
      } else {
        // Child elements and comments split the text into pieces that are joined here, so trimming
        // must wait until the whole document is read.
        elements[open.back().second].text += resolve_entities(text, at);
      }
      at = end;
      continue;
    }
    if (document.compare(at, 4, "<!--") == 0 || document.compare(at, 2, "<?") == 0) {
      const bool comment = document[at + 1] == '!';
      const std::size_t end = document.find(comment ? "-->" : "?>", at);
      if (end == std::string::npos) malformed("unclosed comment or declaration", at);
      at = end + (comment ? 3 : 2);
      continue;
    }
    const std::size_t close = document.find('>', at);
    if (close == std::string::npos) malformed("unclosed tag", at);
    if (document[at + 1] == '/') {
      const std::string name = trimmed(document.substr(at + 2, close - at - 2));
      if (open.empty() || open.back().first != name) malformed("end tag </" + name + "> does not match", at);
      open.pop_back();
      at = close + 1;
      continue;
    }
    if (open.empty() && root_seen) malformed("a second root element", at);
    root_seen = true;
    const bool empty_element = document[close - 1] == '/';
    // For <a b="c"/> at byte 0, close is 9 and the length 9 - 0 - 1 - 1 = 7, which leaves a b="c"
    // without the slash.
    const std::string tag = document.substr(at + 1, close - at - 1 - (empty_element ? 1 : 0));
    std::size_t i = 0;
    while (i < tag.size() && is_name_char(tag[i])) ++i;
    XmlElement element;
    const std::string name = tag.substr(0, i);
    if (name.empty()) malformed("a tag without a name", at);
    element.path = open.empty() ? name : elements[open.back().second].path + "/" + name;
    for (;;) {
      i = tag.find_first_not_of(blanks, i);
      if (i == std::string::npos) break;
      const std::size_t equals = tag.find('=', i);
      if (equals == std::string::npos) malformed("an attribute without a value", at);
      const std::string attribute = trimmed(tag.substr(i, equals - i));
      const std::size_t quote_at = tag.find_first_not_of(blanks, equals + 1);
      if (quote_at == std::string::npos || (tag[quote_at] != '"' && tag[quote_at] != '\'')) {
        malformed("an attribute value without quotes", at);
      }
      // The value ends at the same kind of quote that opened it, so it may hold the other kind.
      const std::size_t end_quote = tag.find(tag[quote_at], quote_at + 1);
      if (end_quote == std::string::npos) malformed("an unclosed attribute value", at);
      if (!element.attributes
               .emplace(attribute, resolve_entities(tag.substr(quote_at + 1, end_quote - quote_at - 1), at))
               .second) {
        malformed("attribute " + attribute + " repeated", at);
      }
      i = end_quote + 1;
    }
    elements.push_back(std::move(element));
    // An empty element is listed but never opened, since no end tag will follow to close it.
    if (!empty_element) open.emplace_back(name, elements.size() - 1);
    at = close + 1;
  }
  if (!open.empty()) malformed("element <" + open.back().first + "> is not closed", at);
  if (!root_seen) malformed("no root element", at);
  for (XmlElement& element : elements) element.text = trimmed(element.text);
  return elements;
}

}  // namespace vornix::test
