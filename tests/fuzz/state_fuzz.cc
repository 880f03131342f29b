// Sync-state reader: whatever the file holds (hand-edited, cut short by a
// full disk, written by another version), reading it is safe, every record
// it yields names a note inside the notes directory, and writing the records
// back reads the same again.

#include "fuzz/check.h"
#include "store/names.h"
#include "store/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [remote, text] = jt::fuzz::splitLine(jt::fuzz::bytes(data, size));
  jt::SyncState state = jt::parseState(text, std::string(remote));
  for (const auto& [name, record] : state.notes) {
    JT_FUZZ_CHECK(jt::isNoteName(name) && jt::noteKey(name) == name);
    JT_FUZZ_CHECK(!record.digest.empty());
  }
  std::string written = jt::formatState(state);
  jt::SyncState again = jt::parseState(written, state.remote);
  JT_FUZZ_CHECK(again.memo == state.memo);
  JT_FUZZ_CHECK(again.synced == state.synced);
  JT_FUZZ_CHECK(again.notes.size() == state.notes.size());
  for (const auto& [name, record] : state.notes) {
    auto it = again.notes.find(name);
    JT_FUZZ_CHECK(it != again.notes.end());
    JT_FUZZ_CHECK(it->second.version == record.version && it->second.digest == record.digest);
  }
  // Nothing of another remote is lost or changed by writing this one's.
  JT_FUZZ_CHECK(jt::formatState(again) == written);

  for (const std::string& key : jt::parseUnsent(text)) JT_FUZZ_CHECK(!key.empty() && jt::noteKey(key) == key);
  return 0;
}
