#include "support/note_names.h"

#include <vector>

#include "support/text.h"

namespace jt {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);  // a relative path may climb above its start
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out;
  for (std::string_view part : parts) {
    if (rooted || !out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

namespace {

// A name goes into messages and file names; a control byte in it would act
// on the terminal or hide what the name really is.
bool hasControlByte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// True when `test` holds for one of the "/"-separated elements of `name`.
template <typename Test>
bool anyElement(std::string_view name, Test test) {
  for (size_t i = 0; i <= name.size();) {
    size_t end = name.find('/', i);
    if (end == std::string_view::npos) end = name.size();
    if (test(name.substr(i, end - i))) return true;
    i = end + 1;
  }
  return false;
}

// The one spelling of a name that is the same on the remote and here: no
// empty or "." element (a leading "/" makes an empty one).
bool plainForm(std::string_view name) {
  return !anyElement(name, [](std::string_view element) { return element.empty() || element == "."; });
}

// A file name before the suffix: ".md" alone is a dot-file that no listing
// returns.
bool hasFileName(std::string_view name) {
  size_t last = name.rfind('/');
  return (last == std::string_view::npos ? name : name.substr(last + 1)) != ".md";
}

}  // namespace

bool isNoteName(std::string_view name) {
  return name.ends_with(".md") && !hasControlByte(name) && !anyElement(name, [](std::string_view element) {
    return element == ".." || element == "jt.conf" || element.starts_with(".jt-");
  });
}

std::optional<std::string> completeName(std::string_view raw) {
  if (raw.find("..") != std::string_view::npos || raw == "jt.conf" || !plainForm(raw)) return std::nullopt;
  std::string name(raw);
  if (!name.ends_with(".md")) name += ".md";
  if (!isNoteName(name) || !hasFileName(name)) return std::nullopt;
  return name;
}

bool acceptableListedName(std::string_view name) {
  return isNoteName(name) && name.find("..") == std::string_view::npos && plainForm(name) && hasFileName(name);
}

std::string nameProblem(std::string_view raw) {
  if (raw.empty()) return "a name may not be empty";
  if (hasControlByte(raw)) return "a name may not hold control characters";
  if (raw.find("..") != std::string_view::npos) return "a name may not hold \"..\"";
  if (anyElement(raw, [](std::string_view e) { return e == "jt.conf"; }) && !completeName(raw))
    return "jt.conf is the name of jt's settings";
  if (anyElement(raw, [](std::string_view e) { return e.starts_with(".jt-"); }))
    return "names beginning with .jt- are jt's own files";
  if (!plainForm(raw)) return "a name is written without a leading /, an empty part (//) or a . part";
  if (!completeName(raw)) return "the name has no file name before .md";
  return {};
}

namespace {

// U+00C0 to U+017F (Latin-1 and Latin Extended-A): the base letter of each
// precomposed letter (a blank where it has none) and its combining mark, less U+0300.
constexpr std::string_view kFoldBases =
    "AAAAAA CEEEEIIII NOOOOO  UUUUY  aaaaaa ceeeeiiii nooooo  uuuuy y"
    "AaAaAaCcCcCcCcDd  EeEeEeEeEeGgGgGgGgHh  IiIiIiIiI   JjKk LlLlLl "
    "   NnNnNn   OoOoOo  RrRrRrSsSsSsSsTtTt  UuUuUuUuUuUuWwYyYZzZzZz ";
constexpr unsigned char kFoldMarks[192] = {
    0x00, 0x01, 0x02, 0x03, 0x08, 0x0A, 0x00, 0x27, 0x00, 0x01, 0x02, 0x08, 0x00, 0x01, 0x02, 0x08, 0x00, 0x03, 0x00, 0x01, 0x02, 0x03, 0x08, 0x00,
    0x00, 0x00, 0x01, 0x02, 0x08, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x08, 0x0A, 0x00, 0x27, 0x00, 0x01, 0x02, 0x08, 0x00, 0x01, 0x02, 0x08,
    0x00, 0x03, 0x00, 0x01, 0x02, 0x03, 0x08, 0x00, 0x00, 0x00, 0x01, 0x02, 0x08, 0x01, 0x00, 0x08, 0x04, 0x04, 0x06, 0x06, 0x28, 0x28, 0x01, 0x01,
    0x02, 0x02, 0x07, 0x07, 0x0C, 0x0C, 0x0C, 0x0C, 0x00, 0x00, 0x04, 0x04, 0x06, 0x06, 0x07, 0x07, 0x28, 0x28, 0x0C, 0x0C, 0x02, 0x02, 0x06, 0x06,
    0x07, 0x07, 0x27, 0x27, 0x02, 0x02, 0x00, 0x00, 0x03, 0x03, 0x04, 0x04, 0x06, 0x06, 0x28, 0x28, 0x07, 0x00, 0x00, 0x00, 0x02, 0x02, 0x27, 0x27,
    0x00, 0x01, 0x01, 0x27, 0x27, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x27, 0x27, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x04, 0x04, 0x06, 0x06,
    0x0B, 0x0B, 0x00, 0x00, 0x01, 0x01, 0x27, 0x27, 0x0C, 0x0C, 0x01, 0x01, 0x02, 0x02, 0x27, 0x27, 0x0C, 0x0C, 0x27, 0x27, 0x0C, 0x0C, 0x00, 0x00,
    0x03, 0x03, 0x04, 0x04, 0x06, 0x06, 0x0A, 0x0A, 0x0B, 0x0B, 0x28, 0x28, 0x02, 0x02, 0x02, 0x02, 0x08, 0x01, 0x01, 0x07, 0x07, 0x0C, 0x0C, 0x00,
};

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/// The lower-case letter of a Latin-1 or Latin Extended-A capital that has no base letter.
char32_t lowerLatin(char32_t cp) {
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  for (char32_t upper : {0x110, 0x126, 0x132, 0x13F, 0x141, 0x14A, 0x152, 0x166})
    if (cp == upper) return cp + 1;
  return cp;
}

}  // namespace

std::string foldName(std::string_view name, bool caseToo) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    size_t n = utf8At(name, i, cp);
    if (n == 0) {
      out += name[i++];
      continue;
    }
    i += n;
    if (cp >= 0xC0 && cp < 0x180 && kFoldBases[cp - 0xC0] != ' ') {
      char base = kFoldBases[cp - 0xC0];
      out += caseToo && base >= 'A' && base <= 'Z' ? static_cast<char>(base - 'A' + 'a') : base;
      appendUtf8(out, 0x300 + kFoldMarks[cp - 0xC0]);
    } else if (caseToo && cp >= 'A' && cp <= 'Z') {
      out += static_cast<char>(cp - 'A' + 'a');
    } else {
      appendUtf8(out, caseToo ? lowerLatin(cp) : cp);
    }
  }
  return out;
}

}  // namespace jt
