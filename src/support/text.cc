#include "support/text.h"

#include <array>

namespace jt {
namespace {

// Length of the Unicode White_Space character that starts at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  size_t left = s.size() - i;
  if (c == 0xC2 && left >= 2) {
    unsigned char d = s[i + 1];
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if (left < 3) return 0;
  unsigned char d = s[i + 1], e = s[i + 2];
  if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
  if (c == 0xE2 && d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the White_Space character that ends just before s[end], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    size_t n = spaceAt(s, end - len);
    if (n == len) return len;
  }
  return 0;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendPercent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string trimSpaceLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = spaceAt(s, i);
    if (n == 0) break;
    i += n;
  }
  return std::string(s.substr(i));
}

std::string trimSpaceRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t n = spaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(s.substr(0, end));
}

std::string trimSpace(std::string_view s) { return trimSpaceRight(trimSpaceLeft(s)); }

size_t utf8At(std::string_view s, size_t i, char32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = byte(i + k);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  return len;
}

std::string_view takeLine(std::string_view& text) {
  const size_t lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  return line;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithIgnoringAsciiCase(a, b);
}

bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

std::string percentEncode(std::string_view s, std::string_view keep) {
  return percentEncodeIf(s, [keep](unsigned char c) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos);
    return !plain;
  });
}

std::string percentEncodeSegment(std::string_view s) { return percentEncode(s, "-._~$&+:=@"); }

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

// Straight into the buffer: an upload runs every byte of a note through here.
void appendBase64(std::string& out, std::string_view bytes) {
  const size_t n = bytes.size();
  size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  char* o = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (unsigned{p[i]} << 16) | (unsigned{p[i + 1]} << 8) | p[i + 2];
    o[0] = kBase64[(v >> 18) & 63];
    o[1] = kBase64[(v >> 12) & 63];
    o[2] = kBase64[(v >> 6) & 63];
    o[3] = kBase64[v & 63];
    o += 4;
  }
  if (i < n) {
    unsigned v = unsigned{p[i]} << 16;
    if (i + 1 < n) v |= unsigned{p[i + 1]} << 8;
    o[0] = kBase64[(v >> 18) & 63];
    o[1] = kBase64[(v >> 12) & 63];
    o[2] = i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::optional<std::string> base64Decode(std::string_view text) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = i;
    return t;
  }();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int have = 0;     // sextets in the current group
  int padding = 0;  // '=' seen in the current group
  for (char ch : text) {
    if (ch == '\n' || ch == '\r') continue;
    if (ch == '=') {
      if (have < 2) return std::nullopt;
      ++padding;
      ++have;
    } else {
      int v = table[static_cast<unsigned char>(ch)];
      if (v < 0 || padding > 0) return std::nullopt;
      acc = (acc << 6) | static_cast<unsigned>(v);
      ++have;
    }
    if (have == 4) {
      acc <<= 6 * padding;
      out += static_cast<char>((acc >> 16) & 255);
      if (padding < 2) out += static_cast<char>((acc >> 8) & 255);
      if (padding < 1) out += static_cast<char>(acc & 255);
      acc = 0;
      have = 0;
      if (padding > 0) padding = -1;  // nothing may follow a padded group
    } else if (padding < 0) {
      return std::nullopt;
    }
  }
  if (have != 0) return std::nullopt;
  return out;
}

std::string jsonEscape(std::string_view s, JsonStyle style) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool body = style == JsonStyle::Body;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = utf8At(s, i, cp);
    if (n == 0 && body) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      if (body && (cp == 0x2028 || cp == 0x2029))
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      else
        out.append(s.substr(i, n));
      i += n;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (body && (c == '<' || c == '>' || c == '&'))) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else if (c == '/' && style == JsonStyle::Slash) {
          out += "\\/";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string localTime(const char* format, time_t when) {
  struct tm tm {};
  localtime_r(&when, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::optional<time_t> httpDate(std::string_view text) {
  const std::string copy(text);  // strptime reads up to a NUL
  struct tm tm {};
  if (!strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S", &tm)) return std::nullopt;
  return timegm(&tm);
}

}  // namespace jt
