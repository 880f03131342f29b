#include "remote/webdav.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/credentials.h"
#include "config/setup.h"
#include "support/note_names.h"
#include "remote/http.h"
#include "remote/shared.h"
#include "remote/multistatus.h"
#include "remote/webdav_list.h"
#include "remote/webdav_internal.h"
#include "remote/webdav_lock.h"
#include "support/escape.h"
#include "support/secrets.h"
#include "support/text.h"
#include "support/url.h"

namespace jt {

using namespace dav;

namespace dav {

std::string basicToken() { return base64Encode(config.user + ":" + config.pass); }

// A detail goes to the terminal; a server (or a proxy) that echoes the request
// must not get the credentials shown there.
// A refused login names the settings to check, and where they are.
std::string detailOf(const HttpResponse& r) {
  const std::string token = basicToken();
  std::string text = describeAnswer(r, {config.pass, token});
  // A locked note (Nextcloud) and a request limit (Koofr) are the server's
  // to explain: its own words follow.
  if (r.ok && (r.status == 423 || r.status == 429)) {
    std::string said = answerText(r.body);
    if (!said.empty()) text += ": " + escapeForTerminal(maskSecrets(said, {config.pass, token}));
  }
  text += describeAttempts(r);
  if (r.ok && r.status == 401) text += "; check " + settingsToCheck(config, {"jt_USER", "jt_PASS"});
  return text;
}

// The URL as it can go on the wire. libcurl refuses a blank or a control byte
// in a URL where other clients escape it, and the root URL is used as
// configured ("https://host/my dav"), so such bytes of the path are escaped here.
// A "%" that starts no valid escape makes the URL unusable: nothing is sent.
std::optional<std::string> wireUrl(std::string_view url) {
  for (size_t i = url.find('%'); i != std::string_view::npos; i = url.find('%', i + 1))
    if (!(i + 2 < url.size() && hexValue(url[i + 1]) >= 0 && hexValue(url[i + 2]) >= 0)) return std::nullopt;
  size_t path = std::min(urlPathStart(url), url.size());
  return std::string(url.substr(0, path)) +
         percentEncodeIf(url.substr(path), [](unsigned char c) { return c <= 0x20 || c >= 0x7F; });
}

/// What this run learnt about the server beyond the memo. Shared by the
/// threads of a parallel batch, so read and written under its lock only.
struct DavRun {
  std::string remote;  ///< the settings it was learnt under
  std::string base;    ///< the root URL the server moved `url` to; empty: not moved
  /// A 401 that neither scheme of the credentials mended: every later
  /// request of the run ends with it, unsent.
  std::optional<HttpResponse> refused;
  std::vector<std::string> warnings;
  bool warnedPlain = false;  ///< the credentials go over plain HTTP: said
};
DavRun gRun;
std::mutex gRunLock;

/// The memo of the operation running on this thread (each thread of a
/// batch works on a copy of its own), or a stand-in outside one.
thread_local std::string* tMemo = nullptr;
thread_local std::string tSpareMemo;

std::string learntBase() {
  std::lock_guard lock(gRunLock);
  return gRun.base;
}

/// Lends an operation's memo to the requests it sends. What the run learnt
/// holds for the settings it was learnt under only.
MemoScope::MemoScope(std::string& memo) {
  std::string remote = config.url + "\n" + config.user + "\n" + config.pass;
  {
    std::lock_guard lock(gRunLock);
    if (gRun.remote != remote) {
      gRun = DavRun();
      gRun.remote = remote;
    }
  }
  outer_ = tMemo;
  tMemo = &memo;
}

MemoScope::~MemoScope() { tMemo = outer_; }

std::string& runMemo() { return tMemo ? *tMemo : tSpareMemo; }

/// True when a 401 offers the authentication `scheme` (in any of its
/// WWW-Authenticate headers).
bool offers(const HttpResponse& r, std::string_view scheme) {
  for (const auto& [key, value] : r.headers) {
    if (!equalsIgnoringAsciiCase(key, "WWW-Authenticate")) continue;
    for (size_t at = 0; at + scheme.size() <= value.size(); ++at)
      if (startsWithIgnoringAsciiCase(std::string_view(value).substr(at), scheme) &&
          (at == 0 || value[at - 1] == ' ' || value[at - 1] == ',') &&
          (at + scheme.size() == value.size() || value[at + scheme.size()] == ' ' || value[at + scheme.size()] == ','))
        return true;
  }
  return false;
}

/// The root URL as the requests use it: where the server moved it, if it did.
std::string rootUrl() {
  std::string base = learntBase();
  if (!base.empty()) return base;
  return wireUrl(config.url).value_or(config.url);
}

/// A same-site redirect that moved the request name for name moved the root:
/// later requests go there at once, and the user hears of it once.
/// Locations are compared and kept without user-info: libcurl's URL of the
/// answer carries the credentials it sent, and jt_URL may hold some too.
void learnMove(const std::string& sentUrl, const HttpResponse& r) {
  const std::string sent = withoutUserInfo(sentUrl), answered = withoutUserInfo(r.url);
  if (!r.ok || answered.empty() || answered == sent || urlOrigin(answered) != urlOrigin(sent)) return;
  std::string root = withoutUserInfo(rootUrl());
  if (!sent.starts_with(root)) return;
  std::string rest = sent.substr(root.size());
  if (!answered.ends_with(rest) || answered.size() == rest.size()) return;
  std::string base = answered.substr(0, answered.size() - rest.size());
  if (base == root) return;
  std::lock_guard lock(gRunLock);
  bool first = gRun.base.empty();
  gRun.base = base;
  if (first)
    gRun.warnings.push_back("the server redirects " + escapeForTerminal(withoutUserInfo(config.url)) + " to " +
                            escapeForTerminal(base) + "; set jt_URL to the new location in " + configPath);
}

/// Points a URL built from `url` at where the server moved the root.
std::string moved(const std::string& url) {
  std::string base = learntBase();
  if (base.empty()) return url;
  std::string root = wireUrl(config.url).value_or(config.url);
  return url.starts_with(root) ? base + url.substr(root.size()) : url;
}

/// The credentials go out readable by anyone on the way: said once a run.
void warnIfPlainText(const std::string& url) {
  std::optional<std::string> warning = plainTextCredentials(url, "password (jt_PASS)");
  if (!warning) return;
  std::lock_guard lock(gRunLock);
  if (std::exchange(gRun.warnedPlain, true)) return;
  gRun.warnings.push_back(*warning);
}

HttpResponse send(const std::string& method, std::string_view url, const Headers& extra, const BodySink* sink,
                  BodySource* source, bool repeatable) {
  {
    std::lock_guard lock(gRunLock);
    if (gRun.refused) return *gRun.refused;
  }
  std::optional<std::string> target = wireUrl(url);
  if (!target) {
    HttpResponse invalid;
    invalid.error = "the WebDAV URL is not valid";
    return invalid;
  }
  HttpRequest request{method, moved(*target)};
  for (const auto& [key, value] : extra)
    request.headers.emplace_back(key, equalsIgnoringAsciiCase(key, "Destination") ? moved(value) : value);
  request.source = source;
  request.repeatable = repeatable;
  // Basic goes with the first request and costs nothing more; a server that
  // wants Digest says so in its 401, and is then asked that way from the start.
  const bool digest = memoValue(runMemo(), "auth") == "digest";
  request.auth = {digest ? HttpAuth::Digest : HttpAuth::Basic, config.user, config.pass};
  warnIfPlainText(request.url);
  HttpResponse r = httpSend(request, sink);
  if (r.ok && r.status == 401 && offers(r, digest ? "Basic" : "Digest") && (!source || source->rewind())) {
    request.auth.scheme = digest ? HttpAuth::Basic : HttpAuth::Digest;
    HttpResponse again = httpSend(request, sink);
    if (again.ok && again.status != 401) setMemoValue(runMemo(), "auth", digest ? "basic" : "digest");
    r = std::move(again);
  }
  if (r.ok && r.status == 401) {
    std::lock_guard lock(gRunLock);
    gRun.refused = r;
  }
  learnMove(request.url, r);
  return r;
}

std::vector<std::string> splitSegments(std::string_view text) {
  std::vector<std::string> parts;
  for (size_t i = 0;;) {
    size_t j = text.find('/', i);
    parts.emplace_back(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return parts;
    i = j + 1;
  }
}

// The segments that name something: no empty ones, no ".".
std::vector<std::string> namedSegments(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& s : splitSegments(text))
    if (!s.empty() && s != ".") out.push_back(std::move(s));
  return out;
}

std::string encodePath(const std::vector<std::string>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += percentEncodeSegment(segments[i]);
  }
  return out;
}

// The raw path of a URL: from the first "/" after the host up to any query.
std::string_view rawPathOf(std::string_view url) {
  size_t start = urlPathStart(url);
  if (start == std::string_view::npos) start = 0;
  std::string_view path = url.substr(start);
  return path.substr(0, path.find_first_of("?#"));
}

// The decoded path of the root URL, under which the server names every
// resource in its hrefs ("/dav/Koofr" for Koofr; empty for a bare host).
std::string rootPath() {
  std::string url = learntBase();
  if (url.empty()) url = config.url;
  std::string_view raw = rawPathOf(url);
  std::optional<std::string> decoded = percentDecode(raw);
  return decoded ? *decoded : std::string(raw);
}

/// A WebDAV version: the ETag and, apart, the modification time with the
/// size. Servers differ in what they tell where (nginx names no getetag in
/// a listing), so either part alone can identify a state. A third part
/// says when the version cannot tell two writes apart, and so is no proof
/// that the note is unchanged:
///  - "weak": the server called its tag weak (Apache does for a second after
///    each write); If-Match compares strongly, so such a tag never goes there;
///  - "racy": the note was written in the second the answer was made (its
///    Date), or the version comes from a write's own answer. A tag or stamp
///    made of a one-second time and the size (nginx's, and the stamp) then
///    stays the same over a second write of that size in the same second,
///    as git's "racily clean" index entries. Only the bytes can tell.
std::string davVersion(std::string_view etag, std::string_view modified, std::string_view length,
                       std::string_view date, bool written) {
  std::string stamp = modified.empty() ? std::string() : std::string(modified) + "|" + std::string(length);
  bool weak = etag.starts_with("W/");
  std::string tag(weak ? etag.substr(2) : etag);
  if (tag.empty() && stamp.empty()) return {};
  bool racy = written;
  if (!racy && !modified.empty() && !date.empty()) {
    std::optional<time_t> at = httpDate(modified), now = httpDate(date);
    racy = at && now && *now <= *at;
  }
  std::string version = tag + "\t" + stamp;
  if (weak) version += "\tweak";
  else if (racy) version += "\tracy";
  return version;
}

VersionParts partsOf(std::string_view version) {
  VersionParts parts;
  size_t tab = version.find('\t');
  parts.etag = std::string(version.substr(0, tab));
  if (tab == std::string_view::npos) return parts;
  std::string_view rest = version.substr(tab + 1);
  size_t mark = rest.find('\t');
  parts.stamp = std::string(rest.substr(0, mark));
  if (mark != std::string_view::npos) {
    std::string_view kind = rest.substr(mark + 1);
    parts.weak = kind == "weak";
    // Anything else this version does not know is no proof either.
    parts.racy = !parts.weak;
  }
  return parts;
}

std::string versionOf(const HttpResponse& r) {
  return davVersion(r.header("ETag").value_or(""), r.header("Last-Modified").value_or(""),
                    r.header("Content-Length").value_or(""), r.header("Date").value_or(""));
}

/// A warning for the user, said with the run's others.
void addRunWarning(std::string warning) {
  std::lock_guard lock(gRunLock);
  gRun.warnings.push_back(std::move(warning));
}

}  // namespace dav

std::vector<std::string> davTakeWarnings() {
  std::lock_guard lock(gRunLock);
  return std::exchange(gRun.warnings, {});
}

bool davSameVersion(const std::string& a, const std::string& b) {
  VersionParts x = partsOf(a), y = partsOf(b);
  if (!x.proof() || !y.proof()) return false;
  if (!x.etag.empty() && !y.etag.empty()) return x.etag == y.etag;
  return !x.stamp.empty() && x.stamp == y.stamp;
}

bool davVersionsDiffer(const std::string& a, const std::string& b) {
  // Another tag, or another time or size, is another write, proof or not:
  // only a match needs more than that.
  VersionParts x = partsOf(a), y = partsOf(b);
  if (!x.etag.empty() && !y.etag.empty()) return x.etag != y.etag;
  return !x.stamp.empty() && !y.stamp.empty() && x.stamp != y.stamp;
}

std::string koofrURL(std::string_view name) {
  while (name.starts_with("/")) name.remove_prefix(1);
  std::vector<std::string> segments = splitSegments(config.path + "/" + std::string(name));
  return config.url + encodePath(segments);
}

std::string parentOfName(std::string_view name) {
  size_t last = name.rfind('/');
  if (last == std::string_view::npos) return ".";
  std::vector<std::string> segments = namedSegments(name.substr(0, last));
  std::string parent = name.starts_with("/") ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) parent += (i ? "/" : "") + segments[i];
  return parent.empty() ? "." : parent;
}

Fetched davFetch(const std::string& name, const ContentSink& sink, const std::string& known, std::string& memo) {
  MemoScope scope(memo);
  SinkFeed feed(sink, [](const HttpResponse& head) { return head.status == 200; });
  Headers condition;
  if (VersionParts v = partsOf(known); !v.etag.empty() && v.proof()) condition.emplace_back("If-None-Match", v.etag);
  HttpResponse r = send("GET", koofrURL(name), condition, feed.body());
  if (feed.refused()) return {Fetched::Failed, {}, {}, sink.error()};
  if (!r.ok) return {Fetched::Failed, {}, {}, detailOf(r)};
  if (r.status == 404) return {Fetched::Missing, {}, {}, {}};
  if (r.status == 304 && !condition.empty()) return {Fetched::Same, known, {}, {}};
  if (r.status != 200) return {Fetched::Failed, {}, {}, detailOf(r)};
  Fetched f = finishFetch(sink);
  if (f.result == Fetched::Found) f.version = versionOf(r);
  return f;
}

Listing davList(std::string& memo) {
  MemoScope scope(memo);
  return listNotesFolder(memo);
}

// What the listing (webdav_list.cc) shares with the requests of this file.

HttpResponse davSend(const std::string& method, const std::string& url, const DavHeaders& headers,
                     const BodySink* sink) {
  return send(method, url, headers, sink);
}

std::string davDetail(const HttpResponse& r) { return detailOf(r); }

std::string davListedVersion(std::string_view etag, std::string_view modified, std::string_view length,
                             std::string_view date) {
  return davVersion(etag, modified, length, date);
}

std::string davMemoValue(const std::string& memo, std::string_view key) { return memoValue(memo, key); }

void davSetMemoValue(std::string& memo, std::string_view key, std::string_view value) {
  setMemoValue(memo, key, value);
}


std::string davWirePath(const std::string& url) {
  std::optional<std::string> wire = wireUrl(url);
  return std::string(rawPathOf(wire ? *wire : url));
}

std::string davRootPath() { return rootPath(); }

AccountCheck davCheckAccount() {
  // The run's knowledge (a refusal above all) belongs to these answers: the
  // dialogue may ask again with others.
  std::string memo;
  MemoScope scope(memo);
  FolderProbe a = probeNotesFolder();
  const HttpResponse& r = a.response;
  // Not detailOf: nothing is saved yet, so there is no jt.conf to check.
  std::string said = describe(r, {config.pass, basicToken()});
  std::string folder = "the notes folder " + escapeForTerminal(config.path);
  if (!r.ok) return {AccountCheck::Unreachable, said};
  if ((r.status == 207 || r.status == 200) && a.listed)
    return {AccountCheck::Works, "the server lets the user read " + folder};
  // Asked with the credentials, so they passed: only the folder is new.
  if (r.status == 404) return {AccountCheck::NoFolder, folder + " is not there yet; the first note makes it"};
  if (r.status == 401 || r.status == 403) return {AccountCheck::Refused, "the server refused the user (" + said + ")"};
  return {AccountCheck::Failed, a.failure};
}

namespace {

constexpr SettingKey kWebdavKeys[] = {
    {"jt_URL", &Config::url, true, true},
    {"jt_USER", &Config::user, true, true},
    {"jt_PASS", &Config::pass, true, true},
    {"jt_PATH", &Config::path, false, true},
    {"jt_PASS_COMMAND", nullptr, false, false},
};

// The address's default is kKoofrRootUrl.
constexpr Question kWebdavQuestions[] = {
    {"WebDAV server address [https://app.koofr.net/dav/Koofr]", &kWebdavKeys[0], false, kKoofrRootUrl},
    {"WebDAV email/username", &kWebdavKeys[1], false, {}},
    {"WebDAV password (for Koofr, an app password)", &kWebdavKeys[2], true, {}},
    {"Remote notes folder [/jt]", &kWebdavKeys[3], false, "/jt"},
};

constexpr std::string_view kPassVariables[] = {"JT_PASS"};

constexpr SecretSource kWebdavSecrets[] = {
    {&kWebdavKeys[2], &kWebdavKeys[4], kPassVariables},
};

}  // namespace

const Engine kWebdavEngine = {
    .name = "KOOFR",
    .choice = "WebDAV (Koofr by default)",
    .account = "WebDAV",
    .keys = kWebdavKeys,
    .begun = &kWebdavKeys[1],  // jt_USER
    .questions = kWebdavQuestions,
    .secretSources = kWebdavSecrets,
    .answered = nullptr,
    // The first question offers Koofr's address.
    .prepare = nullptr,
    .complete =
        [](Config& c) {
          while (!c.url.empty() && c.url.back() == '/') c.url.pop_back();
          if (c.path.empty()) c.path = "/notes";
          if (c.path.front() != '/') c.path.insert(0, "/");
        },
    // The URL may carry the password as user-info: shown and kept without it.
    .describe = [](const Config& c) { return "Koofr: " + withoutUserInfo(c.url + c.path); },
    .identity =
        [](const Config& c) {
          std::string path = c.path;
          while (path.size() > 1 && path.ends_with("/")) path.pop_back();
          return "webdav " + c.user + " " + withoutUserInfo(c.url) + path;
        },
    .secrets =
        [](const Config& c) {
          std::vector<std::string> secrets{c.pass, base64Encode(c.user + ":" + c.pass)};
          for (std::string& pass : userInfoPasswords(c.url)) secrets.push_back(std::move(pass));
          return secrets;
        },
    .newNoteMode = 0666,
    .fetch = [](std::string& memo, const std::string& name, const ContentSink& sink,
                const std::string& known) { return davFetch(name, sink, known, memo); },
    .fetchMany = nullptr,
    .store = [](std::string& memo, const std::string& name, const ContentSource& source,
                const Expect& expect) { return davStore(name, source, expect, memo); },
    .remove = [](std::string& memo, const std::string& name, const std::string& expected,
                 const std::string& digest) { return davRemove(name, expected, digest, memo); },
    .move = [](std::string& memo, const std::string& oldName,
               const std::string& newName) { return davMove(oldName, newName, memo); },
    .list = davList,
    .sameVersion = davSameVersion,
    .checkFolder = [](std::string&, const std::string& folder) { return davCheckFolder(folder); },
    .checkAccount = davCheckAccount,
    .warnings = davTakeWarnings,
    .lineage = nullptr,
    .differ = davVersionsDiffer,
    .fetchBlob = nullptr,
};

}  // namespace jt
