// Self-registration of the module in the registry store: the type library, the control class
// (with its ProgID, type name, module path, threading model, misc status, type library and the
// two component categories) and the property-page class.
#pragma once

#include "platform/object_model.h"
#include "platform/registry.h"

#include <string>
#include <string_view>

// S_OK; SELFREG_E_TYPELIB when the type library could not be registered; SELFREG_E_CLASS when
// a class could not. modulePath: the absolute path of the module (InprocServer32).
platform::HRESULT RegisterCorvane(platform::RegistryStore& store, const std::string& modulePath);
platform::HRESULT UnregisterCorvane(platform::RegistryStore& store);

// Descriptions of component categories are stored cut to this many characters (UTF-8 is cut
// at a character boundary).
constexpr std::size_t kMaxCategoryDescription = 127;
std::string CategoryDescriptionText(std::string_view description);
