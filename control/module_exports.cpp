// The module's only exported functions: the class-factory and registration entry points that a
// container looks up by name.
#include "class_factory.h"
#include "module_state.h"
#include "platform/registry.h"
#include "registration.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

using namespace platform;

namespace {

// The absolute path of this module, as the registry names it for containers.
std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return {};
  return resolved;
}

}  // namespace

#define CORVANE_EXPORT extern "C" __attribute__((visibility("default")))

CORVANE_EXPORT HRESULT DllCanUnloadNow() { return ModuleCanUnload() ? S_OK : S_FALSE; }

CORVANE_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return GetCorvaneClassObject(clsid, iid, out);
}

CORVANE_EXPORT HRESULT DllRegisterServer() {
  try {
    RegistryStore store;
    return RegisterCorvane(store, ModulePath());
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

CORVANE_EXPORT HRESULT DllUnregisterServer() {
  try {
    RegistryStore store;
    return UnregisterCorvane(store);
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
