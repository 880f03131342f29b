#pragma once

namespace jt {

/// jt -s: pull every listed remote note. Returns the exit status.
int syncAll();

}  // namespace jt
