// A control made through the object model and held for a page: dispatch by name with the
// page's values, input and menu commands as window messages (dispatched at once, in the order
// they came), and the Close sequence.
//
// Usage (UI thread): made by ObjectModelFactory; see hosted_control.h.
#pragma once

#include "control_site.h"
#include "hosted_control.h"
#include "page_backend.h"

#include "platform/object_model.h"

#include <memory>
#include <vector>

namespace corvane::host {

class ObjectModelControl : public HostedControl {
 public:
  // Activates the object in place (its window is created on this thread). Null with *error
  // set when activation fails.
  static std::unique_ptr<ObjectModelControl> Activate(
      platform::ComPtr<platform::IOleObject> ole, std::uint32_t control,
      std::shared_ptr<PageOutbox> outbox, platform::SIZE size, std::string* error);
  ~ObjectModelControl() override;

  const std::vector<PageMethod>& Methods() const override { return methods_; }
  CallOutcome Call(std::string_view method, const std::vector<PageValue>& args) override;
  void Input(const InputEvent& event) override;
  void Command(std::uint32_t id) override;
  void Resize(int width, int height) override;
  bool Verb(std::string_view verb) override;
  void PictureAcknowledged(std::uint32_t seq) override;
  std::shared_ptr<PictureAcks> PictureAckTarget() override { return backend_; }
  void WritePictureStats(JsonWriter& w) override;
  void Close() override;

 private:
  ObjectModelControl() = default;
  void Deliver(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);

  platform::ComPtr<platform::IOleObject> ole_;
  platform::ComPtr<platform::IDispatch> dispatch_;
  platform::ComPtr<ControlSite> site_;
  // Released only after Close has returned; a network thread that still delivers the page's
  // acknowledgements may hold it a little longer (the live view has ended by then).
  std::shared_ptr<PageBackend> backend_;
  platform::HWND window_ = nullptr;
  std::vector<PageMethod> methods_;
  bool closed_ = false;
};

}  // namespace corvane::host
