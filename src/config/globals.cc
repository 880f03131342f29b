// Process-wide settings, until the settings module defines them.
#include "config/config.h"
#include "config/setup.h"

namespace jt {
Config config;
std::string notesDir, configPath;
std::string engine;
}  // namespace jt
