/*
 * Creates hosted controls from a class name. The name becomes a CLSID, parsed directly or, for a
 * ProgID, read from the registry store. The CLSID leads to the module path under InprocServer32.
 * That module is loaded once, and its DllGetClassObject gives a class factory whose IOleObject
 * goes to ObjectModelControl::Activate. When the class or module is unknown, the configured module
 * is registered at most once per factory and the lookup repeated.
 */
#include "object_model_factory.h"

#include "object_model_control.h"

#include "platform/registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace corvane::host {
namespace {

using namespace platform;

// Each char goes through unsigned char first, since tolower is undefined for negative values other
// than EOF.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

ObjectModelFactory::ObjectModelFactory(std::string module, std::string registryFile)
    : module_(std::move(module)), registryFile_(std::move(registryFile)) {}

ObjectModelFactory::~ObjectModelFactory() {
  // Only modules whose DllCanUnloadNow returns S_OK are closed; the rest stay loaded.
  for (auto& [path, handle] : loaded_) {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    if (canUnload && canUnload() == S_OK) dlclose(handle);
  }
}

std::optional<CLSID> ObjectModelFactory::ResolveClass(std::string_view className) {
  // "clsid:" matches in any case, and a GUID without braces gets them: "clsid:ABC" becomes
  // "{ABC}".
  if (StartsWithNoCase(className, "clsid:")) {
    std::string text(className.substr(6));
    if (!text.starts_with("{")) text = "{" + text + "}";
    return ParseGuid(text);
  }
  if (className.starts_with("{")) return ParseGuid(className);
  RegistryStore store(registryFile_);
  std::string text;
  // A ProgID's CLSID is the default (unnamed) value of its "CLSID" subkey.
  if (store.GetString(std::string(className) + "\\CLSID", "", &text) != RegStatus::Ok) {
    return std::nullopt;
  }
  return ParseGuid(text);
}

std::string ObjectModelFactory::RegisteredModule(const CLSID& clsid) {
  RegistryStore store(registryFile_);
  std::string path;
  // An empty or unreadable registered path counts as unregistered.
  if (store.GetString("CLSID\\" + FormatGuid(clsid) + "\\InprocServer32", "", &path) !=
          RegStatus::Ok ||
      path.empty() || ::access(path.c_str(), R_OK) != 0) {
    return {};
  }
  return path;
}

void* ObjectModelFactory::Load(const std::string& path, std::string* error) {
  // The cache is keyed by the exact path string.
  if (auto it = loaded_.find(path); it != loaded_.end()) return it->second;
  // An absolute path: the module's own dependencies are found through its run path, in its
  // own folder first.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    *error = std::string("cannot load the control module: ") + (why ? why : path);
    return nullptr;
  }
  loaded_.emplace(path, handle);
  return handle;
}

bool ObjectModelFactory::RegisterModule(std::string* error) {
  // Set first, so a failed or skipped attempt also counts and is never retried.
  triedRegistration_ = true;
  if (module_.empty()) return false;
  void* handle = Load(module_, error);
  if (!handle) return false;
  auto registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
  if (!registerServer || FAILED(registerServer())) {
    *error = "the control module could not be registered";
    return false;
  }
  return true;
}

std::unique_ptr<HostedControl> ObjectModelFactory::Create(std::string_view className, int width,
                                                          int height, std::uint32_t control,
                                                          std::shared_ptr<PageOutbox> outbox,
                                                          std::string* error) {
  // A class the store does not know yet is looked for again after registering our module once.
  auto clsid = ResolveClass(className);
  std::string path = clsid ? RegisteredModule(*clsid) : std::string();
  // RegisterModule may set *error, and the check below keeps that reason rather than overwriting
  // it.
  if (path.empty() && !triedRegistration_ && RegisterModule(error)) {
    if (!clsid) clsid = ResolveClass(className);
    if (clsid) path = RegisteredModule(*clsid);
  }
  if (!clsid || path.empty()) {
    if (error->empty()) *error = "class not registered: " + std::string(className);
    return nullptr;
  }
  void* handle = Load(path, error);
  if (!handle) return nullptr;
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    *error = "the module has no class factory";
    return nullptr;
  }
  ComPtr<IClassFactory> factory;
  ComPtr<IOleObject> ole;
  if (FAILED(getClassObject(*clsid, IClassFactory::iid, factory.put_void())) || !factory ||
      FAILED(factory->CreateInstance(nullptr, IOleObject::iid, ole.put_void())) || !ole) {
    *error = "the class factory made no control";
    return nullptr;
  }
  // A non-positive width or height falls back to 320 by 240.
  const SIZE size{width > 0 ? width : 320, height > 0 ? height : 240};
  return ObjectModelControl::Activate(std::move(ole), control, std::move(outbox), size, error);
}

}  // namespace corvane::host
