// Placeholder until the engine lands.
#include "remote/webdav.h"

namespace jt {
PullOutcome davPull(const std::string&) { return {PullResult::Failed, "engine not built"}; }
Outcome davPush(const std::string&, const std::string&) { return {false, "engine not built"}; }
Outcome davDelete(const std::string&) { return {false, "engine not built"}; }
Outcome davRename(const std::string&, const std::string&) { return {false, "engine not built"}; }
Listing davList() { return {false, "engine not built", {}}; }
}  // namespace jt
