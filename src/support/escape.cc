#include "support/escape.h"

namespace jt {

std::string escapeForTerminal(std::string_view text, size_t cap) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() > cap) out = out.substr(0, cap) + "...";
  return out;
}

}  // namespace jt
