// Placeholder until the program frame lands.
#include "app/app.h"

namespace jt {
int runMain(int, char**) { return 0; }
}  // namespace jt
