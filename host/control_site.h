// The container's site for one hosted control: the control's way to the page's script.
//
// Usage:
//   auto site = ControlSite::Create(ctl, outbox);      // one reference, held by the caller
//   ole->SetClientSite(site.get());
//   // the control later calls IPageScript::CallPageScript("onReconnect", {}) through it,
//   // which becomes {"op":"script","ctl":ctl,"name":"onReconnect","args":[]} to the page.
#pragma once

#include "hosted_control.h"

#include "platform/object_model.h"

#include <memory>

namespace corvane::host {

class ControlSite final : public platform::IOleClientSite, public platform::IPageScript {
 public:
  static platform::ComPtr<ControlSite> Create(std::uint32_t control,
                                              std::shared_ptr<PageOutbox> outbox);

  platform::HRESULT QueryInterface(const platform::IID& iid, void** out) override;
  platform::ULONG AddRef() override { return refs_.Add(); }
  platform::ULONG Release() override;
  platform::HRESULT CallPageScript(std::string_view name,
                                   std::span<const std::string> args) override;

 private:
  ControlSite(std::uint32_t control, std::shared_ptr<PageOutbox> outbox)
      : control_(control), outbox_(std::move(outbox)) {}
  ~ControlSite() = default;

  platform::RefCount refs_;
  const std::uint32_t control_;
  const std::shared_ptr<PageOutbox> outbox_;
};

}  // namespace corvane::host
