// A stand-in control for the host's tests: records where and how it was called.
#pragma once

#include "hosted_control.h"
#include "platform/messages.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::host::testing_support {

// Shared by every control a factory makes and by their acknowledgement recorders. events and
// threads grow together, one entry each per Add, under the mutex because acknowledgements may
// arrive on any thread. live goes up in each ScriptedControl constructor and down in its
// destructor, so a test can check that every control was destroyed.
struct ControlLog {
  std::mutex mutex;
  std::vector<std::string> events;     // "call Echo", "input 12" (its x), "close" ...
  std::vector<platform::DWORD> threads;
  std::atomic<int> live{0};
  void Add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    // The calling thread is kept beside each event, so a test can tell which thread delivered it.
    threads.push_back(platform::GetCurrentThreadId());
  }
};

// Records acknowledgements that come on any thread ("ack 7").
class RecordingAcks : public PictureAcks {
 public:
  // Holds a reference only: the log must outlive the recorder.
  explicit RecordingAcks(ControlLog& log) : log_(log) {}
  void PictureAcknowledged(std::uint32_t seq) override { log_.Add("ack " + std::to_string(seq)); }

 private:
  ControlLog& log_;
};

class ScriptedControl : public HostedControl {
 public:
  // Registers a single page method, Echo, taking one BSTR and returning a BSTR.
  ScriptedControl(ControlLog& log, std::shared_ptr<PageOutbox> outbox) : log_(log), outbox_(std::move(outbox)) {
    ++log_.live;
    methods_.push_back({"Echo", 1, {"BSTR"}, "BSTR"});
  }
  ~ScriptedControl() override { --log_.live; }
  const std::vector<PageMethod>& Methods() const override { return methods_; }
  CallOutcome Call(std::string_view method, const std::vector<PageValue>& args) override {
    // Logged before the name is checked, so calls to unknown methods are recorded too.
    log_.Add("call " + std::string(method));
    if (method != "Echo") return {false, {}, "unknown method " + std::string(method)};
    if (args.size() != 1) return {false, {}, "Echo takes 1 argument(s)"};
    // Echo returns its one argument unchanged.
    return {true, args[0], ""};
  }
  void Input(const InputEvent& e) override { log_.Add("input " + std::to_string(e.x)); }
  void Command(std::uint32_t id) override { log_.Add("command " + std::to_string(id)); }
  bool Verb(std::string_view) override { return false; }
  // Logged as "ui ack", unlike RecordingAcks' "ack", so a test can tell which path delivered the
  // acknowledgement.
  void PictureAcknowledged(std::uint32_t seq) override { log_.Add("ui ack " + std::to_string(seq)); }
  std::shared_ptr<PictureAcks> PictureAckTarget() override { return acks_; }
  void Close() override { log_.Add("close"); }

  // Set by the factory right after construction, when ackTargets is true.
  std::shared_ptr<PictureAcks> acks_;  // null: acknowledgements come on the UI thread

 private:
  ControlLog& log_;
  std::shared_ptr<PageOutbox> outbox_;
  std::vector<PageMethod> methods_;
};

class ScriptedFactory : public ControlFactory {
 public:
  explicit ScriptedFactory(ControlLog& log) : log_(log) {}
  std::unique_ptr<HostedControl> Create(std::string_view className, int, int, std::uint32_t,
                                        std::shared_ptr<PageOutbox> outbox, std::string* error) override {
    // Only the class name "Scripted" is made; any other name writes to *error, so error must not
    // be null then. Size and flag arguments are ignored.
    if (className != "Scripted") {
      *error = "class not registered";
      return nullptr;
    }
    auto control = std::make_unique<ScriptedControl>(log_, std::move(outbox));
    // ackTargets is read at each Create, so it must be set before the control is made.
    if (ackTargets) control->acks_ = std::make_shared<RecordingAcks>(log_);
    return control;
  }
  bool ackTargets = false;  // the controls made take acknowledgements on any thread

 private:
  ControlLog& log_;
};

}  // namespace corvane::host::testing_support
