#include "support/secrets.h"

#include "support/text.h"

namespace jt {

std::string maskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::string out(text);
  for (std::string_view secret : secrets) replaceAll(out, secret, "***");
  return out;
}

}  // namespace jt
