#pragma once
// The parts of an absolute URL, read in one place for the HTTP client, both
// engines and the masking of credentials.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jt {

/// An absolute URL ("scheme://user:pass@host:port/path?query#fragment") in
/// parts, each a view into the text it was read from.
struct UrlParts {
  std::string_view scheme;                   ///< as written ("HTTPS"), without "://"
  std::optional<std::string_view> userInfo;  ///< what stands before the "@", when one does
  std::string_view host;                     ///< "example.com", "[::1]", as written
  std::optional<std::string_view> port;      ///< what follows the host's ":", when one is written
  std::string_view path;                     ///< from the "/" after the authority up to "?" or "#"
  std::optional<std::string_view> query;     ///< after the "?", up to any "#"
  size_t pathAt = 0;                         ///< where `path` begins (the URL's size when it is empty)
};

/// The parts of `url`, or nothing when it is not absolute: a scheme (a
/// letter, then letters, digits, "+", "-" and ".") and "://". A "://"
/// further on belongs to the path.
std::optional<UrlParts> parseUrl(std::string_view url);

/// Where the path of `url` begins, or npos when it is not absolute.
size_t urlPathStart(std::string_view url);

/// "host[:port]" of `url` as written, without its user-info. A text that is
/// no absolute URL is taken as an authority up to its first "/", "?" or "#".
std::string_view urlHostPort(std::string_view url);

/// scheme://host:port of an absolute URL, lower-cased, with the scheme's
/// default port spelled out; empty when it is not absolute.
std::string urlOrigin(std::string_view url);

/// The user-info of one URL found in free text: from `start`, just after
/// "://", to the "@" at `at`.
struct UserInfoSpan {
  size_t start = 0;
  size_t at = 0;
};

/// The user-info of every URL in `text` (a message, a header, a setting),
/// where an authority also ends at a blank, a quote or an angle bracket.
std::vector<UserInfoSpan> userInfoSpans(std::string_view text);

/// `text` without the user-info ("user:password@") of any URL in it: a
/// location fit to show or to keep, whatever the URL carried.
std::string withoutUserInfo(std::string_view text);

}  // namespace jt
