#pragma once
// Small text helpers shared by the settings reader, both engines and the commands.

#include <time.h>

#include <optional>
#include <string>
#include <string_view>

namespace jt {

/// Removes Unicode White_Space (ASCII blanks and the 19 non-ASCII code points
/// of the property, in UTF-8) from both ends. U+200B is not white space.
std::string trimSpace(std::string_view s);

/// Same, one end only.
std::string trimSpaceLeft(std::string_view s);
std::string trimSpaceRight(std::string_view s);

/// Length of the well-formed UTF-8 sequence that starts at s[i], storing its
/// code point in `cp`; 0 when none starts there (a stray continuation byte,
/// an overlong form, a surrogate, a code point past U+10FFFF, a cut sequence).
size_t utf8At(std::string_view s, size_t i, char32_t& cp);

/// The first line of `text`, without its "\n", which `text` then loses with
/// it: the whole of `text` when it holds no line break.
std::string_view takeLine(std::string_view& text);

/// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view s);

/// Whether `a` and `b` are the same but for the case of ASCII letters (a
/// header's name, a scheme, a media type, a typed "yes").
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
/// Whether `s` begins with `prefix`, the case of ASCII letters aside.
bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);

/// The value of one hex digit (either case), or -1.
int hexValue(char c);

/// Appends "%XX" (upper-case hex) for one byte.
void appendPercent(std::string& out, unsigned char c);

/// Every byte for which `escape` says so becomes %XX (upper-case hex).
template <typename Escape>
std::string percentEncodeIf(std::string_view s, Escape escape) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (escape(c))
      appendPercent(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

/// Every byte but ASCII letters, digits and those in `keep` becomes %XX
/// (upper-case hex).
std::string percentEncode(std::string_view s, std::string_view keep);

/// Escapes one URL path segment: ASCII letters, digits and - . _ ~ $ & + : = @
/// stay, every other byte becomes %XX (upper-case hex).
std::string percentEncodeSegment(std::string_view s);

/// Decodes every %XX (either case) to its byte, whatever the byte; nothing else
/// changes. A '%' not followed by two hex digits makes the whole text undecodable.
std::optional<std::string> percentDecode(std::string_view s);

/// Standard alphabet, '=' padding, no line breaks.
std::string base64Encode(std::string_view bytes);
/// The same, appended to `out` (a streamed body encodes piece by piece: every
/// piece but the last a multiple of three bytes).
void appendBase64(std::string& out, std::string_view bytes);

/// Standard alphabet; line feeds and carriage returns are skipped. Returns
/// nothing when the text is not valid padded base64.
std::optional<std::string> base64Decode(std::string_view text);

/// How much a JSON string escapes beyond the quotation mark, the backslash
/// and the control bytes.
enum class JsonStyle {
  Plain,  ///< nothing more; bytes that are not UTF-8 pass as they are
  Slash,  ///< "/" as "\/" too, as some encoders write it
  Body,   ///< "<", ">", "&", U+2028 and U+2029 as \uXXXX, and every byte that
          ///< is not part of valid UTF-8 as \ufffd: the form of the request bodies
};

/// The text as the inside of a JSON string literal (no quotation marks).
std::string jsonEscape(std::string_view s, JsonStyle style);

/// The local time `when` in strftime's `format`.
std::string localTime(const char* format, time_t when);

/// Seconds since the epoch of an HTTP date ("Tue, 15 Dec 2026 10:15:00
/// GMT", as Date, Last-Modified and Retry-After write it); nothing for
/// another text.
std::optional<time_t> httpDate(std::string_view text);

}  // namespace jt
