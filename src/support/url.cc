#include "support/url.h"

#include "support/text.h"

namespace jt {

namespace {

bool schemeChar(unsigned char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

/// The end of an authority that begins at `start`: the first byte for which
/// `ends` holds, or the end of the text.
template <typename Ends>
size_t authorityEnd(std::string_view text, size_t start, Ends ends) {
  size_t end = start;
  while (end < text.size() && !ends(static_cast<unsigned char>(text[end]))) ++end;
  return end;
}

bool endsUrlAuthority(unsigned char c) { return c == '/' || c == '?' || c == '#'; }

/// An authority in prose also ends where the URL does.
bool endsAuthorityInText(unsigned char c) {
  return c <= ' ' || c == 0x7F || endsUrlAuthority(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

/// The authority without its user-info.
std::string_view hostPortOf(std::string_view authority) {
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
  for (size_t i = 0; i < scheme; ++i)
    if (!schemeChar(static_cast<unsigned char>(url[i]), i == 0)) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, scheme);
  const size_t start = scheme + 3, end = authorityEnd(url, start, endsUrlAuthority);
  std::string_view authority = url.substr(start, end - start);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) parts.userInfo = authority.substr(0, at);
  std::string_view hostPort = hostPortOf(authority);
  size_t close = hostPort.rfind(']'), colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    parts.port = hostPort.substr(colon + 1);
    hostPort = hostPort.substr(0, colon);
  }
  parts.host = hostPort;
  std::string_view rest = url.substr(end);
  const size_t pathEnd = rest.find_first_of("?#");
  parts.pathAt = rest.empty() || rest.front() != '/' ? url.size() : end;
  if (rest.starts_with('/')) parts.path = rest.substr(0, pathEnd);
  if (pathEnd != std::string_view::npos && rest[pathEnd] == '?') {
    std::string_view query = rest.substr(pathEnd + 1);
    parts.query = query.substr(0, query.find('#'));
  }
  return parts;
}

size_t urlPathStart(std::string_view url) {
  std::optional<UrlParts> parts = parseUrl(url);
  return parts ? parts->pathAt : std::string_view::npos;
}

std::string_view urlHostPort(std::string_view url) {
  size_t start = 0;
  if (std::optional<UrlParts> parts = parseUrl(url)) start = parts->scheme.size() + 3;
  return hostPortOf(url.substr(start, authorityEnd(url, start, endsUrlAuthority) - start));
}

std::string urlOrigin(std::string_view url) {
  std::optional<UrlParts> parts = parseUrl(url);
  if (!parts) return {};
  const std::string scheme = asciiLower(parts->scheme);
  std::string origin = scheme + "://" + asciiLower(parts->host);
  if (parts->port) return origin + ":" + asciiLower(*parts->port);
  return origin + (scheme == "https" ? ":443" : scheme == "http" ? ":80" : "");
}

std::vector<UserInfoSpan> userInfoSpans(std::string_view text) {
  std::vector<UserInfoSpan> out;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const size_t start = at + 3, end = authorityEnd(text, start, endsAuthorityInText);
    size_t atSign = text.substr(start, end - start).rfind('@');
    if (atSign != std::string_view::npos) out.push_back({start, start + atSign});
  }
  return out;
}

std::string withoutUserInfo(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (const UserInfoSpan& span : userInfoSpans(text)) {
    out.append(text.substr(copied, span.start - copied));
    copied = span.at + 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace jt
