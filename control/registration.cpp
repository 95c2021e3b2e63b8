/*
 * Writes and removes the module's registry entries through a RegistryStore. RegisterCorvane runs
 * four steps in order: the type library with the dispatch and events interfaces pointing at it,
 * the component categories, the control class with its ProgID, then the property-page class with
 * its ProgID. Within a step the writes go through Steps, so the first failed write ends that step
 * and fails it. Category writes are the exception: their failures are dropped. UnregisterCorvane
 * deletes whole key trees and counts a key that is already gone as removed.
 */
#include "registration.h"

#include "corvane/ids.h"

using namespace platform;

namespace {

// Registration and unregistration build their keys from these same strings, so unregistering
// removes exactly the trees that registration created.
const std::string kControlKey = "CLSID\\" + FormatGuid(corvane::kControlClsid);
const std::string kPropPageKey = "CLSID\\" + FormatGuid(corvane::kPropPageClsid);
const std::string kTypeLibKey = "TypeLib\\" + FormatGuid(corvane::kTypeLibGuid);
const std::string kDispatchKey = "Interface\\" + FormatGuid(corvane::kDispatchIid);
const std::string kEventsKey = "Interface\\" + FormatGuid(corvane::kEventsIid);
const std::string kControlProgIdKey = corvane::kControlProgId;
const std::string kPropPageProgIdKey = corvane::kPropPageProgId;
constexpr const char* kTypeLibVersion = "1.0";
// Locale 1033 (English, United States) as the value name of a category description.
constexpr const char* kLocaleEnglish = "409";

struct Category {
  CATID catid;
  const char* description;
};
constexpr Category kCategories[] = {
    {corvane::kCatidSafeForScripting, "Controls that are safely scriptable"},
    {corvane::kCatidSafeForInitializing, "Controls safely initializable from persistent data"},
};

// HELPDIR takes the part before the last '/': "/opt/lib/mod.so" gives "/opt/lib", and a path with
// no slash gives an empty string.
std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Runs the writes of one registration step; the first failure fails the step.
class Steps {
 public:
  explicit Steps(RegistryStore& store) : store_(store) {}
  // Once a write has failed, ok_ stays false and every later call in the chain writes nothing.
  // Writes that already succeeded are not undone.
  Steps& Key(const std::string& key) {
    if (ok_) ok_ = store_.CreateKey(key) == RegStatus::Ok;
    return *this;
  }
  Steps& String(const std::string& key, const char* name, const std::string& value) {
    if (ok_) ok_ = store_.SetString(key, name, value) == RegStatus::Ok;
    return *this;
  }
  bool ok() const { return ok_; }

 private:
  RegistryStore& store_;
  bool ok_ = true;
};

bool RegisterTypeLib(RegistryStore& store, const std::string& modulePath) {
  const std::string lib = FormatGuid(corvane::kTypeLibGuid);
  const std::string version = kTypeLibKey + "\\" + kTypeLibVersion;
  Steps s(store);
  s.String(version, "", "CorvaneLib")
      .String(version + "\\0\\linux", "", modulePath)
      .String(version + "\\FLAGS", "", "0")
      .String(version + "\\HELPDIR", "", Folder(modulePath));
  // Each interface key gets the same three values: its name as the default value, the type
  // library's GUID, and the library's version.
  for (const auto& [key, name] : {std::pair{kDispatchKey, "_DCorvane"},
                                  std::pair{kEventsKey, "_DCorvaneEvents"}}) {
    s.String(key, "", name).String(key + "\\TypeLib", "", lib).String(key + "\\TypeLib", "Version",
                                                                      kTypeLibVersion);
  }
  return s.ok();
}

// Registers the category's description; only then is the control marked as implementing it.
// Failures are not reported: the control works without the marks.
void RegisterCategories(RegistryStore& store) {
  for (const Category& c : kCategories) {
    const std::string description = CategoryDescriptionText(c.description);
    const std::string catid = FormatGuid(c.catid);
    if (store.SetString("Component Categories\\" + catid, kLocaleEnglish, description) !=
        RegStatus::Ok) {
      continue;
    }
    (void)store.CreateKey(kControlKey + "\\Implemented Categories\\" + catid);
  }
}

// The CLSID tree and the ProgID tree point at each other. If a write fails partway, the keys
// written before it are left behind.
bool RegisterControlClass(RegistryStore& store, const std::string& modulePath) {
  const std::string clsid = FormatGuid(corvane::kControlClsid);
  Steps s(store);
  s.String(kControlKey, "", corvane::kControlTypeName)
      .String(kControlKey + "\\ProgID", "", corvane::kControlProgId)
      .String(kControlKey + "\\InprocServer32", "", modulePath)
      .String(kControlKey + "\\InprocServer32", "ThreadingModel", "Apartment")
      .String(kControlKey + "\\ToolboxBitmap32", "", modulePath + ", 1")
      .Key(kControlKey + "\\Control")
      .String(kControlKey + "\\MiscStatus", "", "0")
      .String(kControlKey + "\\MiscStatus\\1", "", std::to_string(corvane::kMiscStatus))
      .String(kControlKey + "\\TypeLib", "", FormatGuid(corvane::kTypeLibGuid))
      .String(kControlKey + "\\Version", "", kTypeLibVersion)
      .String(kControlProgIdKey, "", corvane::kControlTypeName)
      .String(kControlProgIdKey + "\\CLSID", "", clsid);
  return s.ok();
}

bool RegisterPropPageClass(RegistryStore& store, const std::string& modulePath) {
  Steps s(store);
  s.String(kPropPageKey, "", corvane::kPropPageTypeName)
      .String(kPropPageKey + "\\ProgID", "", corvane::kPropPageProgId)
      .String(kPropPageKey + "\\InprocServer32", "", modulePath)
      .String(kPropPageKey + "\\InprocServer32", "ThreadingModel", "Apartment")
      .String(kPropPageProgIdKey, "", corvane::kPropPageTypeName)
      .String(kPropPageProgIdKey + "\\CLSID", "", FormatGuid(corvane::kPropPageClsid));
  return s.ok();
}

// A key that is already gone counts as removed.
bool Remove(RegistryStore& store, const std::string& key) {
  const RegStatus s = store.DeleteKeyTree(key);
  return s == RegStatus::Ok || s == RegStatus::NotFound;
}

}  // namespace

// If a description is 130 ASCII bytes, the first 127 are kept. "é" (two bytes) counts as one
// character.
std::string CategoryDescriptionText(std::string_view description) {
  // Characters, not bytes: a cut never splits a multi-byte character.
  std::size_t bytes = 0;
  // Each pass takes one lead byte and counts it as one character.
  for (std::size_t chars = 0; bytes < description.size() && chars < kMaxCategoryDescription; ++chars) {
    ++bytes;
    // The inner loop then takes the continuation bytes (10xxxxxx) that follow it.
    while (bytes < description.size() && (static_cast<unsigned char>(description[bytes]) & 0xC0) == 0x80) {
      ++bytes;
    }
  }
  return std::string(description.substr(0, bytes));
}

// An empty module path fails before anything is written. A failure in the type library step
// returns before the categories or classes are touched.
HRESULT RegisterCorvane(RegistryStore& store, const std::string& modulePath) {
  if (modulePath.empty() || !RegisterTypeLib(store, modulePath)) return SELFREG_E_TYPELIB;
  RegisterCategories(store);
  if (!RegisterControlClass(store, modulePath) || !RegisterPropPageClass(store, modulePath)) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT UnregisterCorvane(RegistryStore& store) {
  // Any failure other than NotFound stops the removal. Keys later in the order stay in place, and
  // the type-library keys come before the class keys.
  if (!Remove(store, kTypeLibKey) || !Remove(store, kDispatchKey) || !Remove(store, kEventsKey)) {
    return SELFREG_E_TYPELIB;
  }
  for (const std::string& key : {kControlKey, kControlProgIdKey, kPropPageKey, kPropPageProgIdKey}) {
    if (!Remove(store, key)) return SELFREG_E_CLASS;
  }
  return S_OK;
}
