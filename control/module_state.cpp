#include "module_state.h"

#include <atomic>

namespace {
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
}  // namespace

void ModuleObjectCreated() { g_objects.fetch_add(1); }
void ModuleObjectDestroyed() { g_objects.fetch_sub(1); }

void ModuleLockServer(bool lock) {
  if (lock) {
    g_locks.fetch_add(1);
    return;
  }
  // An unlock without a lock is ignored rather than letting the count go negative.
  long n = g_locks.load();
  while (n > 0 && !g_locks.compare_exchange_weak(n, n - 1)) {
  }
}

bool ModuleCanUnload() { return g_objects.load() == 0 && g_locks.load() == 0; }
