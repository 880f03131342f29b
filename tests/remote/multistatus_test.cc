/*
 * Parses small in-memory documents and checks which entries come back, in what order, and how the
 * result says that reading stopped early. Most cases pass a whole string to parseMultistatus; the
 * last also drives MultistatusReader by hand, feeding chunks and then calling finish for the
 * result. Two flags are checked separately: multistatus for the kind of root element, complete for
 * having read to a proper end. Entries finished before a failure are expected to survive it, so a
 * false complete can accompany a non-empty list.
 */
#include "remote/multistatus.h"

#include <gtest/gtest.h>

namespace jt {
namespace {

// Flattens the entries in document order, so one comparison checks count, order and text together.
// An entry without an href of its own still takes a slot, as an empty string.
std::vector<std::string> hrefs(const Multistatus& ms) {
  std::vector<std::string> out;
  for (const auto& r : ms.resp) out.push_back(r.href);
  return out;
}

TEST(Multistatus, MatchesElementsByLocalNameUnderAnyPrefixOrNone) {
  const char* docs[] = {
      R"(<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/a.md</D:href></D:response><D:response><D:href>/b.md</D:href></D:response></D:multistatus>)",
      R"(<multistatus xmlns="DAV:"><response><href>/a.md</href></response><response><href>/b.md</href></response></multistatus>)",
      R"(<multistatus><response><href>/a.md</href></response><response><href>/b.md</href></response></multistatus>)",
      // Mixed prefixes, one of them bound to an unrelated namespace.
      R"(<D:multistatus xmlns:D="DAV:" xmlns:x="urn:x"><d:response xmlns:d="DAV:"><href>/a.md</href></d:response><x:response><D:href>/b.md</D:href></x:response></D:multistatus>)",
  };
  for (const char* doc : docs) {
    Multistatus ms = parseMultistatus(doc);
    EXPECT_TRUE(ms.multistatus) << doc;
    EXPECT_TRUE(ms.complete) << doc;
    EXPECT_EQ(hrefs(ms), (std::vector<std::string>{"/a.md", "/b.md"})) << doc;
  }
}

TEST(Multistatus, KeepsTheResponsesCompletedBeforeTheDocumentBreaksOff) {
  std::string doc =
      R"(<D:multistatus xmlns:D="DAV:"><D:response><D:href>/n/a.md</D:href></D:response>)"
      R"(<D:response><D:href>/n/b.md</D:href></D:response><D:response><D:href>/n/c.md</D:href>)";
  // The third href is closed but its response is not, so /n/c.md must be absent: an entry counts
  // only once its response element ends.
  Multistatus ms = parseMultistatus(doc);
  EXPECT_TRUE(ms.multistatus);
  EXPECT_FALSE(ms.complete);
  EXPECT_EQ(hrefs(ms), (std::vector<std::string>{"/n/a.md", "/n/b.md"}));

  // A malformed element stops reading just the same.
  ms = parseMultistatus(R"(<multistatus><response><href>/a.md</href></response><response><href>/b.md</hraf></response></multistatus>)");
  EXPECT_FALSE(ms.complete);
  EXPECT_EQ(hrefs(ms), (std::vector<std::string>{"/a.md"}));
}

TEST(Multistatus, RefusesADeclaredEncodingOtherThanUtf8) {
  // An ordinary literal, since a raw string would keep \xE9 as four characters instead of one
  // byte. The escape takes every hex digit after it and ends here only because a dot follows.
  Multistatus ms = parseMultistatus(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><multistatus><response><href>/caf\xE9.md</href></response></multistatus>");
  EXPECT_FALSE(ms.complete);
  EXPECT_TRUE(ms.resp.empty());
  // Bytes that are not UTF-8 are an error even without a declaration.
  ms = parseMultistatus("<multistatus><response><href>/a.md</href></response><response><href>/caf\xE9.md</href></response></multistatus>");
  EXPECT_FALSE(ms.complete);
  EXPECT_EQ(hrefs(ms), (std::vector<std::string>{"/a.md"}));
}

TEST(Multistatus, OtherDocumentsGiveNoEntries) {
  const char* docs[] = {
      "<!DOCTYPE html><html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1></body></html>",
      "<html><body><response><href>/a.md</href></response></body></html>",
      R"(<D:prop xmlns:D="DAV:"><D:response><D:href>/a.md</D:href></D:response></D:prop>)",
      "",
      "Forbidden",
  };
  // The flag complete is not checked here because the list mixes well-formed XML with text that is
  // not XML at all.
  for (const char* doc : docs) {
    Multistatus ms = parseMultistatus(doc);
    EXPECT_FALSE(ms.multistatus) << doc;
    EXPECT_TRUE(ms.resp.empty()) << doc;
  }
}

TEST(Multistatus, TakesTheHrefTextExactly) {
  Multistatus ms = parseMultistatus(
      "<D:multistatus xmlns:D=\"DAV:\">"
      "<D:response><D:href>/n/S&amp;te &#x41;.md</D:href></D:response>"
      "<D:response><D:href> /n/ideas.md\n</D:href></D:response>"
      "<D:response><D:href><![CDATA[/n/<x>.md]]></D:href></D:response>"
      "<D:response><D:href>/first.md</D:href><D:href>/last.md</D:href></D:response>"
      "<D:response><D:propstat><D:href>/nested.md</D:href></D:propstat></D:response>"
      "<D:response><D:href>/n/a<D:x>ignored</D:x>b.md</D:href></D:response>"
      "</D:multistatus>");
  EXPECT_TRUE(ms.complete);
  // In order: references are decoded, surrounding whitespace stays, CDATA is taken literally, the
  // last of two hrefs wins, an href inside propstat is not the response's own and leaves "", and a
  // child's text is dropped while the text around it is joined.
  EXPECT_EQ(hrefs(ms), (std::vector<std::string>{"/n/S&te A.md", " /n/ideas.md\n", "/n/<x>.md", "/last.md", "",
                                                 "/n/ab.md"}));
}

TEST(Multistatus, OnlyDirectChildrenOfTheRootAreResponses) {
  Multistatus ms = parseMultistatus(
      "<multistatus><wrapper><response><href>/deep.md</href></response></wrapper>"
      "<response><href>/top.md</href></response></multistatus>");
  EXPECT_EQ(hrefs(ms), (std::vector<std::string>{"/top.md"}));
}

TEST(Multistatus, MarksCollections) {
  Multistatus ms = parseMultistatus(
      R"(<D:multistatus xmlns:D="DAV:">)"
      R"(<D:response><D:href>/n/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>)"
      R"(<D:response><D:href>/n/a.md</D:href><D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat></D:response>)"
      R"(<D:response><D:href>/n/b.md</D:href><D:propstat><D:prop><D:collection/></D:prop></D:propstat></D:response>)"
      R"(</D:multistatus>)");
  // ASSERT rather than EXPECT, because the indexing below would run out of bounds on a shorter
  // list.
  ASSERT_EQ(ms.resp.size(), 3u);
  EXPECT_TRUE(ms.resp[0].collection);
  EXPECT_FALSE(ms.resp[1].collection);
  // A collection element counts only inside resourcetype; here it sits directly in prop.
  EXPECT_FALSE(ms.resp[2].collection);
}

// No listing nests more than a few levels: a document nested past 64 is
// refused at the element that goes too deep, before the rest is read.
TEST(Multistatus, RefusesNestingPastTheBoundAtOnce) {
  // The root counts as level one, so both loops start at 1: nested(64) is multistatus plus 63 x
  // elements.
  auto nested = [](size_t levels) {
    std::string doc = "<multistatus><response><href>/a.md</href></response>";
    for (size_t i = 1; i < levels; ++i) doc += "<x>";
    for (size_t i = 1; i < levels; ++i) doc += "</x>";
    return doc + "</multistatus>";
  };
  Multistatus fine = parseMultistatus(nested(64));
  EXPECT_TRUE(fine.complete);
  EXPECT_FALSE(fine.tooDeep);
  EXPECT_EQ(hrefs(fine), std::vector<std::string>{"/a.md"});
  // 65 is the first depth refused, one past the document accepted above.
  for (size_t levels : {65, 100000}) {
    SCOPED_TRACE(levels);
    Multistatus deep = parseMultistatus(nested(levels));
    EXPECT_FALSE(deep.complete);
    EXPECT_TRUE(deep.tooDeep);
  }
  // An empty element too, which expat still ends after the stop.
  std::string doc = nested(64);
  // The first closing tag follows the innermost x, so y lands at level 65 while the rest stays
  // within the bound.
  doc.insert(doc.find("</x>"), "<y/>");
  Multistatus empty = parseMultistatus(doc);
  EXPECT_FALSE(empty.complete);
  EXPECT_TRUE(empty.tooDeep);

  // Fed as it arrives: the reader stops at the deep element, and what follows
  // is not read at all.
  MultistatusReader reader;
  std::string open = "<multistatus>";
  for (int i = 0; i < 100; ++i) open += "<x>";
  // The root and 100 x elements make 101 levels, so this first chunk already crosses the bound.
  // Later feeds must keep returning false, and finish still reports why reading stopped.
  EXPECT_FALSE(reader.feed(open));
  EXPECT_FALSE(reader.feed(std::string(1u << 20, 'x')));
  Multistatus cut = reader.finish();
  EXPECT_TRUE(cut.tooDeep);
  EXPECT_FALSE(cut.complete);
}

}  // namespace
}  // namespace jt
