#pragma once
// Hiding secrets from texts meant for the terminal.

#include <initializer_list>
#include <string>
#include <string_view>

namespace jt {

/// `text` with every occurrence of each non-empty secret replaced by "***".
std::string maskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets);

}  // namespace jt
