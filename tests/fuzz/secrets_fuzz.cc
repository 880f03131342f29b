// Secret masking: after masking, neither secret is left standing as a token
// of its own: bounded on each side by the start or end of the text or by an
// ASCII character other than a letter or digit; and a secret of
// jt::kLongSecret bytes or more is not left anywhere, glued to letters or
// not. The first line of the input is a secret, the second another one (as
// the WebDAV engine passes the password and the Basic value), the rest the
// text.

#include "fuzz/check.h"
#include "support/secrets.h"

namespace {

bool asciiSeparator(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

bool standsAsToken(std::string_view text, std::string_view secret) {
  if (secret.empty()) return false;
  if (secret.size() >= jt::kLongSecret) return text.find(secret) != std::string_view::npos;
  for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
    size_t end = at + secret.size();
    if ((at == 0 || asciiSeparator(text[at - 1])) && (end == text.size() || asciiSeparator(text[end]))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [first, rest] = jt::fuzz::splitLine(jt::fuzz::bytes(data, size));
  auto [second, text] = jt::fuzz::splitLine(rest);
  if (first.empty()) return 0;

  JT_FUZZ_CHECK(!standsAsToken(jt::maskSecrets(text, {first}), first));
  const std::string both = jt::maskSecrets(text, {first, second});
  JT_FUZZ_CHECK(!standsAsToken(both, first));
  JT_FUZZ_CHECK(!standsAsToken(both, second));
  return 0;
}
