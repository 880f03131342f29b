// Interim local-file rule for the remote engines until the names module
// lands: notesDir and the name joined with one "/", runs of "/" collapsed,
// "." elements dropped, no trailing "/".
#include "config/config.h"
#include "notes/names.h"

namespace jt {

std::string localPath(std::string_view name) {
  std::string joined = notesDir + "/" + std::string(name);
  bool absolute = !joined.empty() && joined.front() == '/';
  std::string out;
  size_t i = 0;
  while (i < joined.size()) {
    size_t next = joined.find('/', i);
    if (next == std::string::npos) next = joined.size();
    std::string_view part(joined.data() + i, next - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() || absolute) out += '/';
      out += part;
    }
    i = next + 1;
  }
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

}  // namespace jt
