#pragma once
// Strict, namespace-aware reader of a WebDAV multistatus answer.

#include <string>
#include <string_view>
#include <vector>

namespace jt {

struct Multistatus {
  struct Response {
    std::string href;
    bool collection = false;  ///< a resourcetype/collection child was seen
  };
  std::vector<Response> resp;  ///< one per completed response element, in order
  bool complete = false;       ///< the whole document parsed without error
};

/// Parses as XML 1.0 in UTF-8, matching elements by local name; stops at the
/// first error keeping the responses completed before it.
Multistatus parseMultistatus(std::string_view xml);

}  // namespace jt
