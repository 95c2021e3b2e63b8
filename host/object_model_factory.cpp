#include "object_model_factory.h"

namespace corvane::host {

ObjectModelFactory::ObjectModelFactory(std::string module) : module_(std::move(module)) {}
ObjectModelFactory::~ObjectModelFactory() = default;

std::unique_ptr<HostedControl> ObjectModelFactory::Create(std::string_view, int, int,
                                                          std::uint32_t,
                                                          std::shared_ptr<PageOutbox>,
                                                          std::string* error) {
  *error = "no control module available";
  return nullptr;
}

}  // namespace corvane::host
