// The process-wide settings, written during startup and read everywhere after.
#include "config/config.h"
#include "config/setup.h"

namespace jt {

Config config;
std::string notesDir;
std::string configPath;
std::string engine;

}  // namespace jt
