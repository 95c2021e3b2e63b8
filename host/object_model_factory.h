// Creates controls as a container does: by ProgID or "clsid:{...}" through the registry store
// and the class factory of the module that the class's InprocServer32 value names.
//
// Usage (UI thread):
//   ObjectModelFactory factory("/path/to/libcorvane.so");   // registered when not yet known
//   auto control = factory.Create("CORVANE.NetworkCtrl.1", 640, 480, ctl, outbox, &error);
//
// Modules stay loaded for the life of the factory (a control module keeps worker state that
// outlives single controls); each is loaded once.
#pragma once

#include "hosted_control.h"

#include "platform/object_model.h"

#include <map>
#include <optional>
#include <string>

namespace corvane::host {

class ObjectModelFactory : public ControlFactory {
 public:
  // `module`: the control module to register when the store does not know its class yet
  // (empty: never register).
  explicit ObjectModelFactory(std::string module, std::string registryFile = {});
  ~ObjectModelFactory() override;

  std::unique_ptr<HostedControl> Create(std::string_view className, int width, int height,
                                        std::uint32_t control, std::shared_ptr<PageOutbox> outbox,
                                        std::string* error) override;

  // The class id named by a ProgID or by "clsid:{...}" / "{...}"; reads the store for ProgIDs.
  std::optional<platform::CLSID> ResolveClass(std::string_view className);
  // The module file registered for the class, empty when none (or when the file is gone).
  std::string RegisteredModule(const platform::CLSID& clsid);
  // Loads `module` and lets it register its classes, replacing what the store had for them
  // (a module of another build registered earlier). False, with the reason, when it cannot.
  // Before the first Create, or on the thread that creates controls.
  bool RegisterModule(std::string* error);

 private:
  void* Load(const std::string& path, std::string* error);

  std::string module_;
  std::string registryFile_;
  std::map<std::string, void*> loaded_;  // path -> dlopen handle; UI thread only
  bool triedRegistration_ = false;
};

}  // namespace corvane::host
