#include "remote/multistatus.h"

#include <expat.h>

#include <algorithm>
#include <climits>

#include "support/text.h"

namespace jt {
namespace {

// Expat hands over namespaced names as "uri<sep>local". Local names cannot
// hold a blank, so the text after the last blank is the local name.
constexpr char kNsSep = ' ';

std::string_view localName(const XML_Char* name) {
  std::string_view n(name);
  size_t sep = n.rfind(kNsSep);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

}  // namespace

struct MultistatusReader::State {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser{XML_ParserCreateNS("UTF-8", kNsSep),
                                                                      XML_ParserFree};
  Multistatus out;
  std::vector<std::string> open;  // local names of the open elements, root first
  bool inResponse = false;
  bool inHref = false;
  std::string* prop = nullptr;  // the property whose text is being read
  std::string propText;
  Multistatus::Response current;
  bool ok = true;
  bool any = false;
  bool tooDeep = false;  ///< stopped at an element nested past kMaxDepth
};

namespace {

using State = MultistatusReader::State;

void XMLCALL onXmlDecl(void* user, const XML_Char*, const XML_Char* encoding, int) {
  auto* r = static_cast<State*>(user);
  // The body is read as UTF-8 whatever it claims; a document that says it is
  // something else would be misread, so it counts as an error.
  if (encoding && !equalsIgnoringAsciiCase(encoding, "UTF-8")) XML_StopParser(r->parser.get(), XML_FALSE);
}

/// Deeper than any listing needs (a property's value sits at level five):
/// a document nested further is refused at once, before its open elements
/// cost memory.
constexpr size_t kMaxDepth = 64;

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* r = static_cast<State*>(user);
  std::string_view local = localName(name);
  size_t depth = r->open.size();  // depth of the new element's parent
  if (depth >= kMaxDepth) {
    r->tooDeep = true;
    XML_StopParser(r->parser.get(), XML_FALSE);
    return;
  }
  if (depth == 0) {
    r->out.multistatus = local == "multistatus";
    if (!r->out.multistatus) XML_StopParser(r->parser.get(), XML_FALSE);
  } else if (depth == 1 && local == "response") {
    r->inResponse = true;
    r->current = {};
    r->prop = nullptr;
  } else if (r->inResponse && depth == 2 && local == "href") {
    r->inHref = true;
    r->current.href.clear();  // the last href wins
  } else if (r->inResponse && local == "collection" && r->open.back() == "resourcetype") {
    r->current.collection = true;
  } else if (r->inResponse && r->open.back() == "prop") {
    if (local == "getetag") r->prop = &r->current.etag;
    if (local == "getlastmodified") r->prop = &r->current.modified;
    if (local == "getcontentlength") r->prop = &r->current.length;
    r->propText.clear();
  }
  r->open.emplace_back(local);
}

void XMLCALL onEnd(void* user, const XML_Char*) {
  auto* r = static_cast<State*>(user);
  // Expat still ends an empty element whose start stopped it.
  if (r->tooDeep) return;
  r->open.pop_back();
  size_t depth = r->open.size();
  if (r->inHref && depth == 2) {
    r->inHref = false;
  } else if (r->prop && !r->open.empty() && r->open.back() == "prop") {
    // An empty property is how a server says it has none for this resource.
    size_t a = r->propText.find_first_not_of(" \t\r\n");
    if (a != std::string::npos) *r->prop = r->propText.substr(a, r->propText.find_last_not_of(" \t\r\n") - a + 1);
    r->prop = nullptr;
  } else if (r->inResponse && depth == 1) {
    r->inResponse = false;
    r->out.resp.push_back(std::move(r->current));
    r->current = {};
  }
}

void XMLCALL onText(void* user, const XML_Char* text, int len) {
  auto* r = static_cast<State*>(user);
  // Only the href's own character data: text of elements nested in it is not part of it.
  if (r->inHref && r->open.size() == 3) r->current.href.append(text, static_cast<size_t>(len));
  if (r->prop && r->open.size() >= 2 && r->open[r->open.size() - 2] == "prop")
    r->propText.append(text, static_cast<size_t>(len));
}

}  // namespace

MultistatusReader::MultistatusReader() : state_(std::make_unique<State>()) {
  XML_Parser p = state_->parser.get();
  if (!p) {
    state_->ok = false;
    return;
  }
  XML_SetUserData(p, state_.get());
  XML_SetXmlDeclHandler(p, onXmlDecl);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onText);
}

MultistatusReader::~MultistatusReader() = default;

bool MultistatusReader::feed(std::string_view bytes) {
  while (state_->ok && !bytes.empty()) {
    state_->any = true;
    int len = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX / 2));
    state_->ok = XML_Parse(state_->parser.get(), bytes.data(), len, XML_FALSE) == XML_STATUS_OK;
    bytes.remove_prefix(static_cast<size_t>(len));
  }
  return state_->ok;
}

Multistatus MultistatusReader::finish() {
  if (state_->ok && state_->parser)
    state_->ok = XML_Parse(state_->parser.get(), nullptr, 0, XML_TRUE) == XML_STATUS_OK;
  Multistatus result = std::move(state_->out);
  result.complete = state_->ok && result.multistatus;
  result.tooDeep = state_->tooDeep;
  if (!result.multistatus) result.resp.clear();
  state_->ok = false;
  return result;
}

Multistatus parseMultistatus(std::string_view xml) {
  MultistatusReader reader;
  reader.feed(xml);
  return reader.finish();
}

}  // namespace jt
