// Creates controls as a container does: by ProgID or CLSID through the registry store and the
// class factory of the module that InprocServer32 names.
#pragma once

#include "hosted_control.h"

#include <string>

namespace corvane::host {

class ObjectModelFactory : public ControlFactory {
 public:
  // `module`: the control module registered when the store does not know the class yet.
  explicit ObjectModelFactory(std::string module);
  ~ObjectModelFactory() override;

  std::unique_ptr<HostedControl> Create(std::string_view className, int width, int height,
                                        std::uint32_t control, std::shared_ptr<PageOutbox> outbox,
                                        std::string* error) override;

 private:
  std::string module_;
};

}  // namespace corvane::host
