// Placeholder until the engine lands.
#include "remote/github.h"

namespace jt {
PullOutcome ghPull(const std::string&, std::string_view) { return {PullResult::Failed, "engine not built"}; }
Outcome ghPush(const std::string&, const std::string&) { return {false, "engine not built"}; }
Outcome ghDelete(const std::string&) { return {false, "engine not built"}; }
Outcome ghRename(const std::string&, const std::string&) { return {false, "engine not built"}; }
Listing ghList() { return {false, "engine not built", {}}; }
}  // namespace jt
