#pragma once
// Strict, namespace-aware reader of a WebDAV multistatus answer, fed as the
// answer arrives so a listing of any length costs only its entries.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jt {

struct Multistatus {
  struct Response {
    std::string href;         ///< character data of the last direct href child, entities decoded, untrimmed
    bool collection = false;  ///< a resourcetype/collection element was seen inside it
    std::string etag;         ///< the last non-empty getetag inside it, as sent (quotes kept), trimmed
    std::string modified;     ///< the last non-empty getlastmodified inside it, trimmed
    std::string length;       ///< the last non-empty getcontentlength inside it, trimmed
  };
  std::vector<Response> resp;  ///< one per completed response element, in document order
  bool multistatus = false;    ///< the root element's local name is "multistatus"
  bool complete = false;       ///< the whole document parsed without error
  bool tooDeep = false;        ///< stopped at elements nested deeper than any listing needs
};

/// Reads a document in pieces, as XML 1.0 in UTF-8, matching elements by
/// local name; stops at the first error (a declared encoding other than UTF-8
/// is one), keeping the responses completed before it.
class MultistatusReader {
 public:
  MultistatusReader();
  ~MultistatusReader();
  MultistatusReader(const MultistatusReader&) = delete;
  MultistatusReader& operator=(const MultistatusReader&) = delete;

  /// False once the document is known to be broken (reading then stops).
  bool feed(std::string_view bytes);
  /// Ends the document and hands over what was read.
  Multistatus finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

/// The whole document at once.
Multistatus parseMultistatus(std::string_view xml);

}  // namespace jt
