/*
 * Wraps one CNetworkCtrl in the object model, and the module counts each object while it lives.
 * Scripted calls go by name through GetIDsOfNames and by DISPID through Invoke to the method
 * table's entries. The OLE verbs and Close are forwarded to the control. Invoke, DoVerb and Close
 * turn thrown exceptions into error results, so none leaves through the interface. The property
 * page class answers only IUnknown and describes its dialog.
 */
#include "control_object.h"

#include "about_box.h"
#include "corvane/ids.h"
#include "method_table.h"
#include "module_state.h"
#include "platform/dispatch_args.h"

#include <exception>
#include <new>

using namespace platform;

CNetworkCtrlObject::CNetworkCtrlObject(NetworkCtrlParts parts) : control_(std::move(parts)) {
  ModuleObjectCreated();
}

CNetworkCtrlObject::~CNetworkCtrlObject() { ModuleObjectDestroyed(); }

bool CNetworkCtrlObject::Supports(const IID& iid) const {
  // The five interfaces QueryInterface answers; the object-safety methods use this list to accept
  // or refuse an IID.
  return iid == IUnknown::iid || iid == IDispatch::iid || iid == corvane::kDispatchIid ||
         iid == IOleObject::iid || iid == IObjectSafety::iid;
}

HRESULT CNetworkCtrlObject::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // IUnknown and both dispatch IIDs share the IDispatch pointer, so every query for the object's
  // identity yields the same address.
  if (iid == IUnknown::iid || iid == IDispatch::iid || iid == corvane::kDispatchIid) {
    *out = static_cast<IDispatch*>(this);
  } else if (iid == IOleObject::iid) {
    *out = static_cast<IOleObject*>(this);
  } else if (iid == IObjectSafety::iid) {
    *out = static_cast<IObjectSafety*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CNetworkCtrlObject::AddRef() { return refs_.Add(); }

ULONG CNetworkCtrlObject::Release() {
  ULONG left = 0;
  // left is a local, so it can still be returned after the object has deleted itself.
  if (refs_.Drop(&left)) delete this;
  return left;
}

std::span<const MethodInfo> CNetworkCtrlObject::Methods() { return CorvaneMethodInfos(); }

HRESULT CNetworkCtrlObject::GetIDsOfNames(std::string_view name, DISPID* id) {
  if (id == nullptr) return E_POINTER;
  const MethodInfo* m = FindMethodByName(CorvaneMethodInfos(), name);
  *id = m ? m->dispid : DISPID_UNKNOWN;
  return m ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT CNetworkCtrlObject::Invoke(DISPID id, std::span<const Variant> args, Variant* result,
                                   unsigned* argError) {
  const CorvaneMethod* method = nullptr;
  // A linear search with no break: if two entries shared a DISPID, the later one would be called.
  for (const auto& m : CorvaneMethods()) {
    if (m.info.dispid == id) method = &m;
  }
  if (!method) return DISP_E_MEMBERNOTFOUND;
  // No exception leaves the control: a failure inside a method becomes an error result.
  try {
    std::vector<Variant> converted;
    // Converts each argument to its declared type; on failure the coercion's result is returned
    // and the method is never called.
    const HRESULT hr = CoerceArguments(method->info.params, args, converted, argError);
    if (FAILED(hr)) return hr;
    Variant r = method->invoke(control_, converted);
    // A caller that passes no result still runs the method; its value is dropped.
    if (result) *result = std::move(r);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CNetworkCtrlObject::SetClientSite(IOleClientSite* site) {
  control_.SetClientSite(site);
  return S_OK;
}

HRESULT CNetworkCtrlObject::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = control_.clientSite();
  if (*site) (*site)->AddRef();
  return S_OK;
}

HRESULT CNetworkCtrlObject::DoVerb(long verb, IOleClientSite* activeSite, WindowBackend* backend,
                                   HWND* window) {
  // Cleared first, so an error or a caught exception leaves no stale window handle for the caller.
  if (window) *window = nullptr;
  try {
    return DoVerbUnguarded(verb, activeSite, backend, window);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CNetworkCtrlObject::DoVerbUnguarded(long verb, IOleClientSite* activeSite,
                                            WindowBackend* backend, HWND* window) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE: {
      // The container's site comes first; one given only here is taken as well.
      if (!control_.clientSite() && activeSite) control_.SetClientSite(activeSite);
      // Without a backend only an already created window can be activated; e.g. a first activation
      // verb with a null backend gives E_INVALIDARG and creates nothing.
      if (!control_.window() && backend == nullptr) return E_INVALIDARG;
      const HWND w = control_.Activate(backend);
      if (!w) return E_FAIL;
      if (window) *window = w;
      return S_OK;
    }
    case OLEIVERB_PROPERTIES:
      control_.ShowPropertyPage(backend);
      return S_OK;
    default:
      // OLEOBJ_S_INVALIDVERB is a success code, so an unknown verb does not fail the call.
      return OLEOBJ_S_INVALIDVERB;
  }
}

HRESULT CNetworkCtrlObject::Close(DWORD) {
  // Nothing of the control is persisted, so every save option closes the same way.
  try {
    control_.Close();
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CNetworkCtrlObject::GetInterfaceSafetyOptions(const IID& iid, DWORD* supported,
                                                      DWORD* enabled) {
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  *supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
  *enabled = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
  // Both flags are written out for every IID; only the return code tells whether the IID is one of
  // Supports' five.
  return Supports(iid) ? S_OK : E_NOINTERFACE;
}

HRESULT CNetworkCtrlObject::SetInterfaceSafetyOptions(const IID& iid, DWORD optionSetMask,
                                                      DWORD enabledOptions) {
  if (!Supports(iid)) return E_NOINTERFACE;
  // Accepted only when the mask names no bit beyond the two flags (values 1 and 2) and each named
  // bit is also enabled. Mask 3 with enabled 3 succeeds, and so does mask 0. Mask 1 with enabled 0
  // fails, as does mask 4.
  if (optionSetMask < 4 && (optionSetMask & enabledOptions) == optionSetMask) return S_OK;
  return E_FAIL;
}

// ---------------------------------------------------------------------------------------------

CNetworkPropPage::CNetworkPropPage() { ModuleObjectCreated(); }
CNetworkPropPage::~CNetworkPropPage() { ModuleObjectDestroyed(); }

HRESULT CNetworkPropPage::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The page answers IUnknown alone; its dialog text is reached through Dialog rather than through
  // an interface.
  if (iid != IUnknown::iid) return E_NOINTERFACE;
  *out = static_cast<IUnknown*>(this);
  AddRef();
  return S_OK;
}

ULONG CNetworkPropPage::AddRef() { return refs_.Add(); }

ULONG CNetworkPropPage::Release() {
  ULONG left = 0;
  if (refs_.Drop(&left)) delete this;
  return left;
}

DialogDescription CNetworkPropPage::Dialog() const { return PropertyPageDialog(); }
