// The control as the object model sees it: reference counting, interface queries, dispatch
// through the method table, object safety and the OLE-object subset, around one CNetworkCtrl.
// The property page is a plain object of its own class.
#pragma once

#include "network_ctrl.h"
#include "platform/object_model.h"

class CNetworkCtrlObject final : public platform::IDispatch,
                                 public platform::IOleObject,
                                 public platform::IObjectSafety {
 public:
  explicit CNetworkCtrlObject(NetworkCtrlParts parts = NetworkCtrlParts::Default());
  CNetworkCtrlObject(const CNetworkCtrlObject&) = delete;
  CNetworkCtrlObject& operator=(const CNetworkCtrlObject&) = delete;

  // IUnknown (one identity; every interface of it answers the same).
  platform::HRESULT QueryInterface(const platform::IID& iid, void** out) override;
  platform::ULONG AddRef() override;
  platform::ULONG Release() override;

  // IDispatch
  std::span<const platform::MethodInfo> Methods() override;
  platform::HRESULT GetIDsOfNames(std::string_view name, platform::DISPID* id) override;
  platform::HRESULT Invoke(platform::DISPID id, std::span<const platform::Variant> args,
                           platform::Variant* result, unsigned* argError) override;

  // IOleObject
  platform::HRESULT SetClientSite(platform::IOleClientSite* site) override;
  platform::HRESULT GetClientSite(platform::IOleClientSite** site) override;
  platform::HRESULT DoVerb(long verb, platform::IOleClientSite* activeSite,
                           platform::WindowBackend* backend, platform::HWND* window) override;
  platform::HRESULT Close(platform::DWORD saveOption) override;

  // IObjectSafety
  platform::HRESULT GetInterfaceSafetyOptions(const platform::IID& iid, platform::DWORD* supported,
                                              platform::DWORD* enabled) override;
  platform::HRESULT SetInterfaceSafetyOptions(const platform::IID& iid, platform::DWORD optionSetMask,
                                              platform::DWORD enabledOptions) override;

  CNetworkCtrl& control() { return control_; }

 private:
  ~CNetworkCtrlObject();
  bool Supports(const platform::IID& iid) const;
  platform::HRESULT DoVerbUnguarded(long verb, platform::IOleClientSite* activeSite,
                                    platform::WindowBackend* backend, platform::HWND* window);

  platform::RefCount refs_;
  CNetworkCtrl control_;
};

class CNetworkPropPage final : public platform::IUnknown {
 public:
  CNetworkPropPage();
  platform::HRESULT QueryInterface(const platform::IID& iid, void** out) override;
  platform::ULONG AddRef() override;
  platform::ULONG Release() override;
  // What the page shows.
  platform::DialogDescription Dialog() const;

 private:
  ~CNetworkPropPage();
  platform::RefCount refs_;
};
