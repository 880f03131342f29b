#include "support/escape.h"

#include "support/text.h"

namespace jt {
namespace {

constexpr std::string_view kCutMarker = "...";

// Code points that move the cursor, end the line or reorder what follows
// on screen, though they are valid text.
bool invisibleControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) ||                       // C1
         cp == 0x061C || cp == 0x200E || cp == 0x200F ||      // ALM, LRM, RLM
         (cp >= 0x202A && cp <= 0x202E) ||                    // embeddings, overrides
         (cp >= 0x2066 && cp <= 0x2069) ||                    // isolates
         cp == 0x2028 || cp == 0x2029;                        // line, paragraph separator
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

}  // namespace

std::string escapeForTerminal(std::string_view text, size_t cap) {
  std::string out;
  // Length of `out` at the last unit boundary that leaves room for the marker.
  size_t fits = 0;
  const size_t room = cap >= kCutMarker.size() ? cap - kCutMarker.size() : 0;
  for (size_t i = 0; i < text.size() && out.size() <= cap;) {
    char32_t cp = 0;
    size_t len = utf8At(text, i, cp);
    if (len == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      len = 1;
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      appendHex(out, "\\x", static_cast<unsigned>(cp), 2);
    } else if (invisibleControl(cp)) {
      appendHex(out, "\\u", static_cast<unsigned>(cp), 4);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
    if (out.size() <= room) fits = out.size();
  }
  if (out.size() <= cap) return out;
  out.resize(fits);
  out.append(kCutMarker.substr(0, cap - fits));
  return out;
}

}  // namespace jt
