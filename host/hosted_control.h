// What the host needs of a control it holds for a page, and what a control sends back.
//
// Usage (on the user-interface thread only):
//   auto control = factory.Create("CORVANE.NetworkCtrl.1", 640, 480, outbox, &error);
//   CallOutcome r = control->Call("GetMDMask", {});
//   control->Input(event);  control->Command(0x8003);
//   control->Close();       // the Close sequence; the object is destroyed after it
//
// The object-model implementation (object_model_control.h) creates the control through the
// registry store and the module's class factory; tests may put a scripted control in its place.
#pragma once

#include "json_writer.h"
#include "page_message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host {

// One scripting method as the control's type information describes it.
struct PageMethod {
  std::string name;
  std::int32_t dispid = 0;
  std::vector<std::string> params;  // type names: "string", "long", "short", "ushort", "bool"
  std::string result;               // "void" or a type name
};

struct CallOutcome {
  bool ok = false;
  PageValue value;
  std::string error;  // why the call was refused (unknown method, argument count or type)
};

// The way back to the page that owns a control. Any thread; never blocks.
class PageOutbox {
 public:
  virtual ~PageOutbox() = default;
  // A JSON text message.
  virtual void SendText(std::string json) = 0;
  // A binary message (pictures); `bytes` is kept until it has been written. False when it was
  // dropped (the page has no socket yet, or is gone).
  virtual bool SendBinary(std::shared_ptr<const std::string> bytes) = 0;
  // A binary message written by the calling thread at once, from `pieces` (its bytes in order,
  // read during the call only): when the page's socket is free and nothing sent before waits
  // for it. When the socket takes only a part, `whole` is called (during the call) for the
  // message's bytes, which the rest is written from. False: nothing was written; send it with
  // SendBinary.
  virtual bool SendBinaryNow(std::span<const std::string_view> pieces,
                             const std::function<std::shared_ptr<const std::string>()>& whole) {
    (void)pieces;
    (void)whole;
    return false;
  }
  // The control wrote a snapshot file of that name and announced it to the page: the page (and
  // no other) may fetch it from the host now.
  virtual void GrantSnapshot(const std::string& name) { (void)name; }
};

// Takes the page's acknowledgements of drawn pictures on any thread: a network thread hands
// them over as they come, so that the next picture goes out without a wait for the user
// interface thread.
class PictureAcks {
 public:
  virtual ~PictureAcks() = default;
  virtual void PictureAcknowledged(std::uint32_t seq) = 0;
  // The compressed units the page decodes itself now: a set of platform::UNIT_* bits.
  virtual void UnitsAccepted(unsigned codecs) { (void)codecs; }
  // The page draws pictures with no shader (true) or with one (false).
  virtual void PicturesAsRgba(bool on) { (void)on; }
};

class HostedControl {
 public:
  virtual ~HostedControl() = default;
  virtual const std::vector<PageMethod>& Methods() const = 0;
  virtual CallOutcome Call(std::string_view method, const std::vector<PageValue>& args) = 0;
  virtual void Input(const InputEvent& event) = 0;
  virtual void Command(std::uint32_t id) = 0;
  // The page laid the control out at a new size (client pixels).
  virtual void Resize(int width, int height) { (void)width, (void)height; }
  virtual bool Verb(std::string_view verb) = 0;
  virtual void PictureAcknowledged(std::uint32_t seq) = 0;
  // Where acknowledgements may go from any thread, kept alive by the caller as long as it
  // holds it; null: they come through PictureAcknowledged on the UI thread.
  virtual std::shared_ptr<PictureAcks> PictureAckTarget() { return nullptr; }
  // The live view's picture counts and latencies as one JSON value (null: none kept).
  virtual void WritePictureStats(JsonWriter& w) { w.Null(); }
  virtual void Close() = 0;
};

class ControlFactory {
 public:
  virtual ~ControlFactory() = default;
  // `control` is the id the page knows the control by; messages for the page carry it.
  virtual std::unique_ptr<HostedControl> Create(std::string_view className, int width, int height,
                                                std::uint32_t control,
                                                std::shared_ptr<PageOutbox> outbox,
                                                std::string* error) = 0;
};

}  // namespace corvane::host
