#pragma once

namespace jt {

/// jt -s: brings the notes folder and the remote in line, both ways. With
/// `force`, notes deleted on the remote are removed here even when the
/// remote lacks most of them at once. Returns the exit status.
int syncAll(bool force = false);

}  // namespace jt
