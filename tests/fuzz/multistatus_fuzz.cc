// Multistatus reader: any body a server sends parses without a memory error
// and the same way twice, whole or in pieces as it arrives; what it reports
// is consistent, and a document nested past the bound is never complete.

#include "fuzz/check.h"
#include "remote/multistatus.h"

#include <string>

namespace {

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml = jt::fuzz::bytes(data, size);
  jt::Multistatus ms = jt::parseMultistatus(xml);

  JT_FUZZ_CHECK(!ms.complete || ms.multistatus);
  JT_FUZZ_CHECK(ms.multistatus || ms.resp.empty());
  // The root element's name is in the text itself: no entity can make it.
  JT_FUZZ_CHECK(!ms.multistatus || xml.find("multistatus") != std::string_view::npos);
  // Without entity declarations every response element is spelt out.
  if (xml.find("<!ENTITY") == std::string_view::npos) JT_FUZZ_CHECK(ms.resp.size() <= count(xml, "response"));
  // Too deep is a failed listing, never a complete one; and it takes more
  // than 64 elements, each spelt out without entity declarations.
  JT_FUZZ_CHECK(!ms.tooDeep || !ms.complete);
  if (ms.tooDeep && xml.find("<!ENTITY") == std::string_view::npos) JT_FUZZ_CHECK(count(xml, "<") > 64);

  // The input as the innermost part of a listing already 63 elements deep:
  // any element in it goes past the bound.
  std::string deep = "<multistatus>";
  for (int i = 0; i < 63; ++i) deep += "<x>";
  jt::Multistatus nested = jt::parseMultistatus(deep + std::string(xml));
  // Without a closing tag the 63 elements stay open, or one goes too deep.
  if (xml.find("</") == std::string_view::npos) JT_FUZZ_CHECK(!nested.complete);
  if (xml.find('<') == std::string_view::npos) JT_FUZZ_CHECK(!nested.tooDeep);

  // Fed in two pieces, cut where the input's first byte says: the same.
  jt::MultistatusReader reader;
  size_t cut = xml.empty() ? 0 : static_cast<unsigned char>(xml[0]) % (xml.size() + 1);
  reader.feed(xml.substr(0, cut));
  reader.feed(xml.substr(cut));
  jt::Multistatus again = reader.finish();
  JT_FUZZ_CHECK(again.complete == ms.complete && again.multistatus == ms.multistatus);
  JT_FUZZ_CHECK(again.tooDeep == ms.tooDeep);
  JT_FUZZ_CHECK(again.resp.size() == ms.resp.size());
  for (size_t i = 0; i < ms.resp.size(); ++i) {
    JT_FUZZ_CHECK(again.resp[i].href == ms.resp[i].href);
    JT_FUZZ_CHECK(again.resp[i].collection == ms.resp[i].collection);
    JT_FUZZ_CHECK(again.resp[i].etag == ms.resp[i].etag);
    JT_FUZZ_CHECK(again.resp[i].modified == ms.resp[i].modified);
    JT_FUZZ_CHECK(again.resp[i].length == ms.resp[i].length);
  }
  return 0;
}
