#pragma once
// Small text helpers shared by the settings reader, both engines and the commands.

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

/// Replaces every occurrence of `what` (when not empty) by `with`, scanning
/// on after each replacement so a `with` that contains `what` cannot loop.
void replaceAll(std::string& text, std::string_view what, std::string_view with);

/// Hides a secret from a text meant for the terminal.
inline std::string withoutSecret(std::string text, std::string_view secret) {
  replaceAll(text, secret, "***");
  return text;
}

/// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view s);

/// Escapes one URL path segment: ASCII letters, digits and - . _ ~ $ & + : = @
/// stay, every other byte becomes %XX (upper-case hex).
std::string percentEncodeSegment(std::string_view s);

/// Decodes every %XX (either case) to its byte, whatever the byte; nothing else
/// changes. A '%' not followed by two hex digits makes the whole text undecodable.
std::optional<std::string> percentDecode(std::string_view s);

/// Standard alphabet, '=' padding, no line breaks.
std::string base64Encode(std::string_view bytes);

/// Standard alphabet; line feeds and carriage returns are skipped. Returns
/// nothing when the text is not valid padded base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace jt
