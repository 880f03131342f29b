#include "support/secrets.h"

#include <vector>

#include "support/text.h"
#include "support/url.h"

namespace jt {
namespace {

constexpr char32_t kNotText = 0xFFFFFFFF;  // a byte that starts no UTF-8 character

// Letters and digits of any script. Outside ASCII, everything from U+00C0
// on counts except the blocks of punctuation, spaces and signs, so a secret
// glued to "é" is part of a longer word and one between « » or "—" is not.
bool isWord(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (cp == kNotText || cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
  if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
  if (cp >= 0xFF00 && cp <= 0xFF0F) return false;  // full-width punctuation
  return cp != 0xFEFF;
}

// The character at s[i]: its code point and length (a byte that starts no
// UTF-8 character counts as one character that is not a letter).
char32_t codePointAt(std::string_view s, size_t i, size_t* length = nullptr) {
  char32_t cp;
  size_t len = utf8At(s, i, cp);
  if (length) *length = len ? len : 1;
  return len ? cp : kNotText;
}

// The character that ends just before s[end].
char32_t codePointBefore(std::string_view s, size_t end, size_t* length = nullptr) {
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    char32_t cp;
    if (utf8At(s, end - len, cp) == len) {
      if (length) *length = len;
      return cp;
    }
  }
  if (length) *length = 1;
  return kNotText;
}

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

class Mask {
 public:
  explicit Mask(std::string_view text) : text_(text), hidden_(text.size(), false) {}
  /// True when a byte was not hidden yet.
  bool hide(size_t from, size_t to) {
    bool more = false;
    for (size_t i = from; i < to && i < hidden_.size(); ++i) {
      more = more || !hidden_[i];
      hidden_[i] = true;
    }
    return more;
  }
  bool anyHidden(size_t from, size_t to) const {
    for (size_t i = from; i < to && i < hidden_.size(); ++i)
      if (hidden_[i]) return true;
    return false;
  }
  std::string apply(std::string_view marker) const {
    std::string out;
    out.reserve(text_.size());
    for (size_t i = 0; i < text_.size(); ++i) {
      if (!hidden_[i]) {
        out += text_[i];
      } else if (i == 0 || !hidden_[i - 1]) {
        out += marker;
      }
    }
    return out;
  }

 private:
  std::string_view text_;
  std::vector<bool> hidden_;
};

// Every occurrence of `form` that stands as a token of its own once the
// text is masked: a neighbour that is (partly) hidden shows as the mask, not
// as a letter. True when it hid anything more.
// With `anywhere` (a long secret), every occurrence, whatever is beside it.
bool hideTokens(std::string_view text, std::string_view form, bool anywhere, Mask& mask) {
  if (form.empty()) return false;
  const bool needLeft = !anywhere && isWord(codePointAt(form, 0));
  const bool needRight = !anywhere && isWord(codePointBefore(form, form.size()));
  bool more = false;
  for (size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
    size_t end = at + form.size(), len;
    if (needLeft && at > 0) {
      char32_t cp = codePointBefore(text, at, &len);
      if (isWord(cp) && !mask.anyHidden(at - len, at)) continue;
    }
    if (needRight && end < text.size()) {
      char32_t cp = codePointAt(text, end, &len);
      if (isWord(cp) && !mask.anyHidden(end, end + len)) continue;
    }
    more = mask.hide(at, end) || more;
  }
  return more;
}

// Every byte but the unreserved ones escaped, as in a query or user-info.
std::string percentEncodedAll(std::string_view s) { return percentEncode(s, "-._~"); }

// scheme://user:PASS@host: the password, whatever it is.
void hideUrlPasswords(std::string_view text, Mask& mask) {
  for (const UserInfoSpan& span : userInfoSpans(text)) {
    size_t colon = text.substr(span.start, span.at - span.start).find(':');
    if (colon != std::string_view::npos) mask.hide(span.start + colon + 1, span.at);
  }
}

// Authorization: Basic XXX, "Proxy-Authorization": "Bearer XXX", ...: the
// credentials, whatever they are; the scheme word stays.
void hideAuthorization(std::string_view text, Mask& mask) {
  constexpr std::string_view kName = "authorization";
  const std::string lower = asciiLower(text);
  auto quoteOrBlank = [](char c) { return isBlank(c) || c == '"' || c == '\''; };
  auto token68 = [](char c) {
    return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  };
  const size_t n = text.size();
  for (size_t at = lower.find(kName); at != std::string::npos; at = lower.find(kName, at + 1)) {
    if (at > 0 && isAsciiAlnum(text[at - 1])) continue;
    size_t i = at + kName.size();
    while (i < n && quoteOrBlank(text[i])) ++i;
    if (i == n || (text[i] != ':' && text[i] != '=')) continue;
    ++i;
    while (i < n && quoteOrBlank(text[i])) ++i;
    size_t word = i;
    while (word < n && ((text[word] >= 'a' && text[word] <= 'z') || (text[word] >= 'A' && text[word] <= 'Z'))) ++word;
    if (word > i && word < n && isBlank(text[word])) {
      i = word;
      while (i < n && isBlank(text[i])) ++i;
    }
    size_t end = i;
    while (end < n && token68(text[end])) ++end;
    while (end < n && text[end] == '=') ++end;
    mask.hide(i, end);
  }
}

// Base64 runs that decode to the secret itself or to "user:secret", the
// Basic credentials of a WebDAV account, padded or not.
void hideBase64(std::string_view text, std::string_view secret, Mask& mask) {
  auto alphabet = [](char c) { return isAsciiAlnum(c) || c == '+' || c == '/'; };
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (!alphabet(text[i])) {
      ++i;
      continue;
    }
    size_t digits = i;
    while (digits < n && alphabet(text[digits])) ++digits;
    size_t end = digits;
    while (end < n && end - digits < 2 && text[end] == '=') ++end;
    std::string run(text.substr(i, digits - i));
    if (run.size() % 4 == 2) run += "==";
    if (run.size() % 4 == 3) run += "=";
    if (std::optional<std::string> decoded = base64Decode(run)) {
      std::string_view d = *decoded;
      if (d == secret || (d.size() > secret.size() && d.ends_with(secret) && d[d.size() - secret.size() - 1] == ':'))
        mask.hide(i, end);
    }
    i = end;
  }
}

// A run of punctuation that no form of a secret contains, so the mask can
// never make up part of a secret with the text around it.
std::string markerFor(const std::vector<std::string>& forms) {
  for (char c : std::string_view("*#~^!?|+=-_.:;,/&$@%<>()[]{}'\"`\\")) {
    bool used = false;
    for (const std::string& form : forms) used = used || form.find(c) != std::string::npos;
    if (!used) return std::string(3, c);
  }
  return "";  // forms that hold all of them: the hidden parts just go
}

/// One form of a secret to look for, and whether it hides wherever it occurs.
struct Form {
  std::string text;
  bool anywhere;
};

std::string maskAll(std::string_view text, const std::vector<std::string_view>& secrets) {
  std::vector<Form> forms;
  std::vector<std::string> texts;
  for (std::string_view secret : secrets) {
    const bool anywhere = secret.size() >= kLongSecret;
    for (std::string form : {std::string(secret), jsonEscape(secret, JsonStyle::Plain),
                             jsonEscape(secret, JsonStyle::Slash),
                             percentEncodedAll(secret), percentEncodeSegment(secret)}) {
      texts.push_back(form);
      forms.push_back({std::move(form), anywhere});
    }
  }
  Mask mask(text);
  hideUrlPasswords(text, mask);
  hideAuthorization(text, mask);
  for (std::string_view secret : secrets) hideBase64(text, secret, mask);
  // Hiding one thing can leave a secret beside it standing alone: again
  // until nothing more is hidden (each round hides at least one more byte).
  for (bool more = true; more;) {
    more = false;
    for (const Form& form : forms) more = hideTokens(text, form.text, form.anywhere, mask) || more;
  }
  const std::string marker = markerFor(texts);
  std::string out = mask.apply(marker);
  // Without a marker, what was on either side of a hidden part meets, and
  // may spell a long secret anew: that goes too (the text gets shorter each time).
  if (marker.empty())
    for (const Form& form : forms)
      if (form.anywhere && out.find(form.text) != std::string::npos) return maskAll(out, secrets);
  return out;
}

}  // namespace

std::string maskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::vector<std::string_view> list;
  for (std::string_view secret : secrets)
    if (!secret.empty()) list.push_back(secret);
  return maskAll(text, list);
}

std::string maskSecrets(std::string_view text, std::span<const std::string> secrets) {
  std::vector<std::string_view> list;
  for (const std::string& secret : secrets)
    if (!secret.empty()) list.push_back(secret);
  return maskAll(text, list);
}

std::vector<std::string> userInfoPasswords(std::string_view url) {
  std::vector<std::string> out;
  for (const UserInfoSpan& span : userInfoSpans(url)) {
    std::string_view info = url.substr(span.start, span.at - span.start);
    size_t colon = info.find(':');
    if (colon == std::string_view::npos || colon + 1 == info.size()) continue;
    std::string_view pass = info.substr(colon + 1);
    out.emplace_back(pass);
    if (std::optional<std::string> decoded = percentDecode(pass); decoded && *decoded != pass)
      out.push_back(std::move(*decoded));
  }
  return out;
}

}  // namespace jt
