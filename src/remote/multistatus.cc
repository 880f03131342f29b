#include "remote/multistatus.h"

#include <expat.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <memory>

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

struct Reader {
  XML_Parser parser = nullptr;
  Multistatus* out = nullptr;
  std::vector<std::string> open;  // local names of the open elements, root first
  bool inResponse = false;
  bool inHref = false;
  Multistatus::Response current;
};

void XMLCALL onXmlDecl(void* user, const XML_Char*, const XML_Char* encoding, int) {
  auto* r = static_cast<Reader*>(user);
  // The body is read as UTF-8 whatever it claims; a document that says it is
  // something else would be misread, so it counts as an error.
  if (encoding && strcasecmp(encoding, "UTF-8") != 0) XML_StopParser(r->parser, XML_FALSE);
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* r = static_cast<Reader*>(user);
  std::string_view local = localName(name);
  size_t depth = r->open.size();  // depth of the new element's parent
  if (depth == 0) {
    r->out->multistatus = local == "multistatus";
    if (!r->out->multistatus) XML_StopParser(r->parser, XML_FALSE);
  } else if (depth == 1 && local == "response") {
    r->inResponse = true;
    r->current = {};
  } else if (r->inResponse && depth == 2 && local == "href") {
    r->inHref = true;
    r->current.href.clear();  // the last href wins
  } else if (r->inResponse && local == "collection" && r->open.back() == "resourcetype") {
    r->current.collection = true;
  }
  r->open.emplace_back(local);
}

void XMLCALL onEnd(void* user, const XML_Char*) {
  auto* r = static_cast<Reader*>(user);
  r->open.pop_back();
  size_t depth = r->open.size();
  if (r->inHref && depth == 2) {
    r->inHref = false;
  } else if (r->inResponse && depth == 1) {
    r->inResponse = false;
    r->out->resp.push_back(std::move(r->current));
    r->current = {};
  }
}

void XMLCALL onText(void* user, const XML_Char* text, int len) {
  auto* r = static_cast<Reader*>(user);
  // Only the href's own character data: text of elements nested in it is not part of it.
  if (r->inHref && r->open.size() == 3) r->current.href.append(text, static_cast<size_t>(len));
}

}  // namespace

Multistatus parseMultistatus(std::string_view xml) {
  Multistatus result;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS("UTF-8", kNsSep),
                                                                       XML_ParserFree);
  if (!parser) return result;
  Reader reader;
  reader.parser = parser.get();
  reader.out = &result;
  XML_SetUserData(parser.get(), &reader);
  XML_SetXmlDeclHandler(parser.get(), onXmlDecl);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);

  bool ok = true;
  while (ok && !xml.empty()) {
    int len = static_cast<int>(std::min<size_t>(xml.size(), INT_MAX / 2));
    ok = XML_Parse(parser.get(), xml.data(), len, XML_FALSE) == XML_STATUS_OK;
    xml.remove_prefix(static_cast<size_t>(len));
  }
  if (ok) ok = XML_Parse(parser.get(), nullptr, 0, XML_TRUE) == XML_STATUS_OK;
  result.complete = ok && result.multistatus;
  if (!result.multistatus) result.resp.clear();
  return result;
}

}  // namespace jt
