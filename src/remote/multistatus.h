#pragma once
// Strict, namespace-aware reader of a WebDAV multistatus answer.

#include <string>
#include <string_view>
#include <vector>

namespace jt {

struct Multistatus {
  struct Response {
    std::string href;         ///< character data of the last direct href child, entities decoded, untrimmed
    bool collection = false;  ///< a resourcetype/collection element was seen inside it
  };
  std::vector<Response> resp;  ///< one per completed response element, in document order
  bool multistatus = false;    ///< the root element's local name is "multistatus"
  bool complete = false;       ///< the whole document parsed without error
};

/// Parses as XML 1.0 in UTF-8, matching elements by local name; stops at the
/// first error (a declared encoding other than UTF-8 is one), keeping the
/// responses completed before it.
Multistatus parseMultistatus(std::string_view xml);

}  // namespace jt
