/*
 * Hands out one static factory per class. A query on a factory locks the module. CreateInstance
 * builds a fresh object and queries it for the requested interface, and the factory itself is
 * never freed.
 */
#include "class_factory.h"

#include "control_object.h"
#include "corvane/ids.h"
#include "module_state.h"

#include <new>

using namespace platform;

namespace {

// Factories are static objects: their references only keep the module loaded (LockServer).
template <class Object>
class ClassFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IUnknown::iid && iid != IClassFactory::iid) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The returned counts are fixed because the static factory is never deleted; each AddRef and
  // Release instead moves the module's lock count, so the two must stay paired.
  ULONG AddRef() override {
    ModuleLockServer(true);
    return 2;
  }
  ULONG Release() override {
    ModuleLockServer(false);
    return 1;
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused before any object is built, so no object is counted by the module for
    // a refused request.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Object* object = new (std::nothrow) Object();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    // When the query fails, this drops the object's only reference and so deletes it; on success
    // the caller holds the single reference left.
    object->Release();  // the creation reference; the queried one (if any) stays
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    ModuleLockServer(lock != 0);
    return S_OK;
  }
};

ClassFactory<CNetworkCtrlObject> g_controlFactory;
ClassFactory<CNetworkPropPage> g_propPageFactory;

}  // namespace

HRESULT GetCorvaneClassObject(const CLSID& clsid, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The QueryInterface adds a module lock, which the caller's Release of the factory undoes.
  if (clsid == corvane::kControlClsid) return g_controlFactory.QueryInterface(iid, out);
  if (clsid == corvane::kPropPageClsid) return g_propPageFactory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}
