#pragma once
// The help text.

#include <string>

namespace jt {

/// The help text for the given engine, remote line and notes directory.
/// With an `account` text (no usable account: what to do about it), that
/// line stands in place of the engine and remote lines.
std::string helpText(const std::string& engine, const std::string& remote, const std::string& local,
                     const std::string& account);

}  // namespace jt
