/*
 * Implements the site a hosted control holds: reference counting, interface lookup, and the script
 * path that turns a control's call into a JSON "script" message on the page's outbox. Create hands
 * out the only initial reference, and Release deletes the site once the count reaches zero.
 */
#include "control_site.h"

#include "json_writer.h"

namespace corvane::host {

platform::ComPtr<ControlSite> ControlSite::Create(std::uint32_t control,
                                                  std::shared_ptr<PageOutbox> outbox) {
  return platform::ComPtr<ControlSite>::Attach(new ControlSite(control, std::move(outbox)));
}

platform::HRESULT ControlSite::QueryInterface(const platform::IID& iid, void** out) {
  if (!out) return platform::E_POINTER;
  // A request for IUnknown gets the IOleClientSite base pointer, so every IUnknown query on this
  // site returns the same address.
  if (iid == platform::IUnknown::iid || iid == platform::IOleClientSite::iid) {
    *out = static_cast<platform::IOleClientSite*>(this);
  } else if (iid == platform::IPageScript::iid) {
    *out = static_cast<platform::IPageScript*>(this);
  } else {
    *out = nullptr;
    return platform::E_NOINTERFACE;
  }
  AddRef();
  return platform::S_OK;
}

platform::ULONG ControlSite::Release() {
  platform::ULONG left = 0;
  // left is a local, so it can still be returned after the site has deleted itself.
  if (refs_.Drop(&left)) delete this;
  return left;
}

platform::HRESULT ControlSite::CallPageScript(std::string_view name,
                                              std::span<const std::string> args) {
  // The name of a snapshot the control wrote: that page may fetch the file, and only it.
  if (name == "onSnapshot" && !args.empty()) outbox_->GrantSnapshot(args.front());
  JsonWriter w;
  w.BeginObject().Key("op").String("script").Key("ctl").Integer(control_).Key("name").String(name);
  w.Key("args").BeginArray();
  for (const auto& arg : args) w.String(arg);
  outbox_->SendText(w.EndArray().EndObject().Take());
  return platform::S_OK;
}

}  // namespace corvane::host
