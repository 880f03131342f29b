/*
 * Keeps the list of engines behind a replaceable span and picks the current one by name.
 */
#include "remote/engine.h"

#include <utility>

#include "config/setup.h"
#include "remote/github.h"
#include "remote/webdav.h"

namespace jt {

namespace {

const Engine* const kEngines[] = {
    &kGitHubEngine,
    &kWebdavEngine,
};

constinit std::span<const Engine* const> gEngines = kEngines;

}  // namespace

std::span<const Engine* const> engines() { return gEngines; }

// Only the span is stored: the caller's array must outlive this object.
ScopedEngines::ScopedEngines(std::span<const Engine* const> list) : saved_(std::exchange(gEngines, list)) {}
ScopedEngines::~ScopedEngines() { gEngines = saved_; }

const Engine& currentEngine() {
  for (const Engine* e : engines())
    if (e->name == engine) return *e;
  // The list must hold at least one engine.
  return *engines().front();
}

}  // namespace jt
