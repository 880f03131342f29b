#include "config/setup.h"
#include "remote/engine.h"
#include "remote/github.h"
#include "remote/webdav.h"

namespace jt {

std::span<const Engine* const> engines() {
  static const Engine* const kEngines[] = {
      &kGitHubEngine,
      &kWebdavEngine,
  };
  return kEngines;
}

const Engine& currentEngine() {
  for (const Engine* e : engines())
    if (e->name == engine) return *e;
  return *engines().front();
}

}  // namespace jt
