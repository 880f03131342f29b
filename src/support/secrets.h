#pragma once
// Hiding the user's credentials from text meant for the terminal, wherever a
// server, a proxy or a library may have echoed them.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/url.h"  // withoutUserInfo, which the callers of maskSecrets use beside it

namespace jt {

/// A secret of this many bytes or more is long enough not to be part of an
/// ordinary word: it is hidden wherever it occurs, glued to letters or not.
/// A GitHub token always is (40 bytes and more).
inline constexpr size_t kLongSecret = 8;

/// Copies `text` with every place where one of `secrets` (empty ones are
/// skipped) can really occur replaced by "***" (by "###" or another run of
/// punctuation when a secret or one of its escaped forms holds a "*"):
///  - a secret of kLongSecret bytes or more, and its escaped forms,
///    wherever they occur;
///  - a shorter secret as a whole token: the characters on either side of it are
///    not letters or digits, except on a side where the secret itself ends
///    in a character that is neither; so a password "t" hides in "t" or
///    "(t)" but not in "Failed to connect". The same goes for its JSON-escaped
///    and percent-encoded forms;
///  - the password of URL user-info (scheme://user:PASS@host), whatever it is;
///  - the credentials of an Authorization header (Authorization: Basic XXX,
///    "Authorization":"Bearer XXX"), whatever they are;
///  - a Base64 run that decodes to a secret or to "user:secret";
///  - a secret glued to something hidden by these rules, which would stand
///    alone beside the mask.
/// Nothing else changes.
std::string maskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets);
std::string maskSecrets(std::string_view text, std::span<const std::string> secrets);

/// The password of the user-info of `url` ("scheme://user:PASS@host"), as
/// written and percent-decoded; empty when it has none.
std::vector<std::string> userInfoPasswords(std::string_view url);

}  // namespace jt
