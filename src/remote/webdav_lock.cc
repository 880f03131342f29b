/*
 * Finds out how a WebDAV server can keep two machines from overwriting each other's note, and
 * takes a lock on the note where it can. The two probes store definite answers in the memo string,
 * so a server is asked again only while no such answer is there. The warning reads what both
 * probes stored and asks nothing itself. NoteLock ties a lock to an object's lifetime: the
 * constructor sends LOCK, the destructor UNLOCK. Its tries and those of sendPastLocks follow the
 * same table of waits.
 */
#include "remote/webdav_lock.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "support/digest.h"
#include "support/text.h"

namespace jt {
namespace {

/// Long enough for a write on a slow link, short enough that a lock left by
/// a run that died holds nobody up for long.
constexpr const char* kLockTimeout = "Second-60";

/// Waits between tries while another machine holds a note's lock: its
/// look and write take a few round trips.
constexpr int kLockWaitsMs[] = {100, 200, 300, 400, 500};

constexpr std::string_view kLockInfo =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner>jt</D:owner></D:lockinfo>\n";

/// A fixed text as a request body.
BodySource textBody(std::string_view text, size_t& at) {
  // The callbacks hold `at` by reference, so the caller's counter must outlive the body. At the
  // end of the text read returns 0.
  BodySource body;
  body.size = text.size();
  body.read = [text, &at](char* buf, size_t max) {
    size_t n = std::min(max, text.size() - at);
    std::memcpy(buf, text.data() + at, n);
    at += n;
    return static_cast<long>(n);
  };
  body.rewind = [&at] {
    at = 0;
    return true;
  };
  return body;
}

bool locked(const HttpResponse& r) { return r.ok && r.status == 423; }

}  // namespace

// The key must be followed directly by "=", so "lock" does not match "locks=yes". A missing key
// and an empty value both give "".
std::string memoValue(const std::string& memo, std::string_view key) {
  size_t start = 0;
  while (start <= memo.size()) {
    size_t end = memo.find(';', start);
    if (end == std::string::npos) end = memo.size();
    std::string_view item = std::string_view(memo).substr(start, end - start);
    if (item.starts_with(key) && item.size() > key.size() && item[key.size()] == '=')
      return std::string(item.substr(key.size() + 1));
    start = end + 1;
  }
  return {};
}

// Rebuilds the memo without the old pair and appends the new one: setting "depth" to "2" in
// "depth=1;locks=no" gives "locks=no;depth=2". Nothing is escaped, so a value must not contain
// ";".
void setMemoValue(std::string& memo, std::string_view key, std::string_view value) {
  std::string out;
  size_t start = 0;
  while (start < memo.size()) {
    size_t end = memo.find(';', start);
    if (end == std::string::npos) end = memo.size();
    std::string_view item = std::string_view(memo).substr(start, end - start);
    if (!item.empty() && !(item.starts_with(key) && item.size() > key.size() && item[key.size()] == '='))
      out += (out.empty() ? "" : ";") + std::string(item);
    start = end + 1;
  }
  out += (out.empty() ? "" : ";") + std::string(key) + "=" + std::string(value);
  memo = out;
}

bool davHonoursConditions(std::string& memo, const DavSender& send, const std::string& folderUrl) {
  std::string known = memoValue(memo, "conditions");
  if (!known.empty()) return known == "yes";
  // The DELETE is harmless only if its name belongs to nothing, hence the random part. Without
  // random bytes nothing is sent and nothing is stored.
  unsigned char random[12];
  std::string probe = ".jt-probe-";
  if (FILE* f = fopen("/dev/urandom", "rbe"); f && fread(random, 1, sizeof random, f) == sizeof random) {
    fclose(f);
    probe += hexLower(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  } else {
    if (f) fclose(f);
    return false;
  }
  // A server that looks at the condition refuses it (412); one that does not says 404.
  HttpResponse r = send("DELETE", folderUrl + probe, {{"If-Match", "\"jt-probe\""}}, nullptr);
  if (!r.ok) return false;
  if (r.status == 412) {
    setMemoValue(memo, "conditions", "yes");
    return true;
  }
  // Any other status, such as 401 or 500, proves nothing about conditions: the result is false for
  // now and the next call asks again.
  if (r.status == 404) setMemoValue(memo, "conditions", "no");
  return false;
}

bool davOffersClassTwo(std::string_view dav) {
  for (size_t start = 0; start <= dav.size();) {
    size_t end = dav.find(',', start);
    if (end == std::string_view::npos) end = dav.size();
    // Whole items are compared, so "1, 2" matches at its second item while "1, 20" does not.
    if (trimSpace(dav.substr(start, end - start)) == "2") return true;
    start = end + 1;
  }
  return false;
}

bool offersLocks(std::string& memo, const DavSender& send, const std::string& url) {
  std::string known = memoValue(memo, "locks");
  if (!known.empty()) return known == "yes";
  HttpResponse r = send("OPTIONS", url, {}, nullptr);
  if (!r.ok || r.status < 200 || r.status >= 300) return false;
  bool offered = false;
  // Looks at every header, since a server may spread its classes over several DAV lines.
  for (const auto& [key, value] : r.headers)
    if (equalsIgnoringAsciiCase(key, "DAV") && davOffersClassTwo(value)) offered = true;
  setMemoValue(memo, "locks", offered ? "yes" : "no");
  return offered;
}

std::string unguardedWarning(std::string& memo, const std::string& shownUrl) {
  // An unasked question reads as "", not "no", so both probes must have stored their answer first.
  if (memoValue(memo, "locks") != "no" || memoValue(memo, "conditions") != "no" ||
      memoValue(memo, "unguarded") == "told")
    return {};
  setMemoValue(memo, "unguarded", "told");
  return "the server at " + shownUrl +
         " honours neither If-Match nor WebDAV locks: a note written from two machines at the same moment may keep "
         "one of the texts only";
}

HttpResponse sendPastLocks(const DavSender& send, const std::string& method, const std::string& url,
                           const HttpHeaders& headers) {
  // At most six sends: this one and one after each of the five waits, 1500 ms in all.
  HttpResponse r = send(method, url, headers, nullptr);
  for (int waitMs : kLockWaitsMs) {
    if (!locked(r)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    r = send(method, url, headers, nullptr);
  }
  return r;
}

NoteLock::NoteLock(DavSender send, std::string url) : send_(std::move(send)), url_(std::move(url)) {
  const HttpHeaders headers{{"Timeout", kLockTimeout}, {"Depth", "0"}, {"Content-Type", "application/xml"}};
  size_t at = 0;
  BodySource body = textBody(kLockInfo, at);
  auto lock = [&] {
    // A previous try has read the body to its end; without the rewind the next LOCK would go out
    // empty.
    body.rewind();
    return send_("LOCK", url_, headers, &body);
  };
  answer_ = lock();
  for (int waitMs : kLockWaitsMs) {
    if (!locked(answer_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    answer_ = lock();
  }
  if (locked(answer_)) {
    state_ = Busy;
    return;
  }
  std::string token = answer_.header("Lock-Token").value_or("");
  if (!token.empty()) token_ = token.starts_with("<") ? token : "<" + token + ">";
  if (!answer_.ok || (answer_.status != 200 && answer_.status != 201) || token.empty()) {
    // chezdav keeps the lock of a LOCK it refused (into a missing folder),
    // and names it: given back at once, it holds up no write.
    if (!token.empty()) send_("UNLOCK", url_, {{"Lock-Token", token_}}, nullptr);
    // The state stays Unavailable, so the destructor sends nothing.
    return;
  }
  created_ = answer_.status == 201;
  state_ = Held;
}

NoteLock::~NoteLock() {
  // The DELETE must precede the UNLOCK, because its If header names a token that is valid only
  // while the lock stands.
  if (state_ != Held) return;
  // What is left behind, were these to fail, the lock's timeout ends.
  if (created_ && !written_) send_("DELETE", url_, {ifHeader()}, nullptr);
  send_("UNLOCK", url_, {{"Lock-Token", token_}}, nullptr);
}

}  // namespace jt
