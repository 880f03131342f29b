#pragma once
// The help text.

#include <string>

namespace jt {

/// The help text for the given engine, remote line and notes directory.
std::string helpText(const std::string& engine, const std::string& remote, const std::string& local);

}  // namespace jt
