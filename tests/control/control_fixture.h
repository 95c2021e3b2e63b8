// A control on the test thread with a recording window backend, a stand-in receiver that
// records what the control asks of it, and a page site that counts script calls.
#pragma once

#include "control_object.h"
#include "network_ctrl.h"
#include "platform/messages.h"
#include "platform/recording_backend.h"
#include "stream_receiver.h"
#include "tiltrix/tiltrix.h"
#include "window_timers.h"
#include "vantrel/vantrel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace controltest {

// What the stand-in receiver saw and the flags it reports; outlives the receiver (Close
// deletes it).
struct ReceiverLog {
  std::vector<std::string> calls;
  bool connected = false;
  bool frozen = false;
  int volume = CStreamReceiver::kInitialVolumePercent;
  int percentSet = -1;
  std::vector<std::uint8_t> snapshot;  // what TakeSnapshot gives; empty: no picture
  std::string connectError;            // what lastConnectError reports
  int playingMethod = 0;               // what playingMethod reports
};

class RecordingReceiver : public CStreamReceiver {
 public:
  explicit RecordingReceiver(ReceiverLog* log)
      : CStreamReceiver(nullptr, 0, nullptr, nullptr, nullptr, nullptr), log_(log) {}
  bool StartLive(const std::string& address, std::uint16_t port, bool useHttp,
                 const std::string& user, const std::string& password) override {
    log_->calls.push_back("StartLive " + address + ":" + std::to_string(port) +
                          (useHttp ? " http " : " udp ") + user + "/" + password);
    return true;
  }
  void StopLive() override {
    log_->calls.push_back("StopLive");
    log_->connected = false;
    log_->frozen = false;
  }
  bool connected() const override { return log_->connected; }
  std::string lastConnectError() const override { return log_->connectError; }
  int playingMethod() const override { return log_->playingMethod; }
  bool frozen() const override { return log_->frozen; }
  void ToggleFreeze() override {
    log_->calls.push_back("ToggleFreeze");
    log_->frozen = !log_->frozen;
  }
  void SetDrawSize(int w, int h) override {
    log_->calls.push_back("SetDrawSize " + std::to_string(w) + " " + std::to_string(h));
  }
  void SetAudioFormat(int bits, int rate) override {
    log_->calls.push_back("SetAudioFormat " + std::to_string(bits) + " " + std::to_string(rate));
  }
  bool SetSending(bool on) override {
    log_->calls.push_back(std::string("SetSending ") + (on ? "1" : "0"));
    return true;
  }
  void SetPlaying(bool on) override { log_->calls.push_back(std::string("SetPlaying ") + (on ? "1" : "0")); }
  void SetPlayerVolume(int percent) override {
    log_->calls.push_back("SetPlayerVolume " + std::to_string(percent));
    log_->percentSet = percent;
  }
  int GetPlayerVolume() const override { return log_->volume; }
  void SetMotionCells(const std::uint8_t cells[64]) override {
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= std::uint64_t{cells[k] == 1} << k;
    char text[32];
    std::snprintf(text, sizeof text, "SetMotionCells %llx", static_cast<unsigned long long>(mask));
    log_->calls.push_back(text);
  }
  bool TakeSnapshot(std::vector<std::uint8_t>& jpeg) override {
    log_->calls.push_back("TakeSnapshot");
    jpeg = log_->snapshot;
    return !jpeg.empty();
  }
  void ShowMotionCells(bool on) override {
    log_->calls.push_back(std::string("ShowMotionCells ") + (on ? "1" : "0"));
  }

 private:
  ReceiverLog* log_;
};

class RecordingTiltrix : public CTiltrix {
 public:
  explicit RecordingTiltrix(std::vector<std::string>* log) : log_(log) {}
  int DoPtzControl(EnumPtzAction action, int number) override {
    log_->push_back("DoPtzControl " + std::to_string(action) + " " + std::to_string(number));
    return 0;
  }
  int InitializePtz(const char* address, std::uint16_t port, EnumPtzProtocolID protocol,
                    int device, int baud, int data, int parity, int stop) override {
    log_->push_back("InitializePtz " + std::string(address) + " " + std::to_string(port) + " " +
                    std::to_string(protocol) + " " + std::to_string(device) + " " +
                    std::to_string(baud) + " " + std::to_string(data) + " " +
                    std::to_string(parity) + " " + std::to_string(stop));
    return 0;
  }
  void SetPanSpeed(int s) override { log_->push_back("SetPanSpeed " + std::to_string(s)); }
  void SetTiltSpeed(int s) override { log_->push_back("SetTiltSpeed " + std::to_string(s)); }
  void SetPtzMode() override { log_->push_back("SetPtzMode"); }
  void SetOsdMode() override { log_->push_back("SetOsdMode"); }
  int SetDomeID(int id) override {
    log_->push_back("SetDomeID " + std::to_string(id));
    return 0;
  }
  int SetDomeBaudRate(int b) override {
    log_->push_back("SetDomeBaudRate " + std::to_string(b));
    return 0;
  }

 private:
  std::vector<std::string>* log_;
};

// The container's site: answers IPageScript and counts the page functions called.
class PageSite final : public platform::IOleClientSite, public platform::IPageScript {
 public:
  platform::HRESULT QueryInterface(const platform::IID& iid, void** out) override {
    *out = nullptr;
    if (iid == platform::IUnknown::iid || iid == platform::IOleClientSite::iid) {
      *out = static_cast<platform::IOleClientSite*>(this);
    } else if (iid == platform::IPageScript::iid && answersScript) {
      *out = static_cast<platform::IPageScript*>(this);
    } else {
      return platform::E_NOINTERFACE;
    }
    AddRef();
    return platform::S_OK;
  }
  platform::ULONG AddRef() override { return ++refs; }
  platform::ULONG Release() override { return --refs; }
  platform::HRESULT CallPageScript(std::string_view name, std::span<const std::string> args) override {
    calls[std::string(name)] += 1;
    lastArgCount = args.size();
    return platform::S_OK;
  }

  bool answersScript = true;
  int refs = 0;
  std::map<std::string, int> calls;
  std::size_t lastArgCount = 0;
};

// Each test gets its own configuration folder (registry store, pictures folder).
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::path(::testing::TempDir()) /
            ("corvane-control-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "config");
    std::filesystem::create_directories(home_ / "home" / "Pictures");
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("HOME", (home_ / "home").c_str(), 1);
    setenv("VANTREL_LOG_ROOT", home_.c_str(), 1);
  }
  void TearDown() override {
    if (object_) {
      object_->Close(platform::OLECLOSE_NOSAVE);
      object_->SetClientSite(nullptr);
      object_->Release();
      object_ = nullptr;
    }
    std::filesystem::remove_all(home_);
  }

  NetworkCtrlParts Parts() {
    NetworkCtrlParts p;
    p.makeSession = [] { return std::unique_ptr<CVantrel>(); };
    p.makeReceiver = [this](CVantrel*, platform::HWND, CViewerSettings*, platform::WindowBackend*) {
      return std::unique_ptr<CStreamReceiver>(new RecordingReceiver(&receiver_));
    };
    p.makePtz = [this] { return std::unique_ptr<CTiltrix>(new RecordingTiltrix(&ptzCalls_)); };
    p.ptzTimers = ptzTimers_;
    return p;
  }

  // A control object, not yet activated.
  CNetworkCtrlObject& Make() {
    object_ = new CNetworkCtrlObject(Parts());
    object_->SetClientSite(&site_);
    return *object_;
  }
  // A control object with its window.
  CNetworkCtrlObject& MakeLive() {
    Make();
    platform::HWND w = nullptr;
    EXPECT_EQ(object_->DoVerb(platform::OLEIVERB_INPLACEACTIVATE, &site_, &backend_, &w),
              platform::S_OK);
    window_ = w;
    return *object_;
  }
  CNetworkCtrl& ctrl() { return object_->control(); }

  platform::HRESULT Call(const char* name, std::vector<platform::Variant> args,
                         platform::Variant* result = nullptr, unsigned* bad = nullptr) {
    platform::DISPID id = 0;
    const platform::HRESULT hr = object_->GetIDsOfNames(name, &id);
    if (platform::FAILED(hr)) return hr;
    return object_->Invoke(id, args, result, bad);
  }

  // Runs what is posted to this thread's windows now.
  static void Pump() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
      platform::DispatchMessage(&msg);
    }
  }
  void Send(platform::UINT message, platform::WPARAM wParam = 0, platform::LPARAM lParam = 0) {
    ASSERT_TRUE(platform::PostMessage(window_, message, wParam, lParam));
    Pump();
  }

  std::filesystem::path home_;
  ReceiverLog receiver_;
  std::vector<std::string> ptzCalls_;
  WindowTimers* ptzTimers_ = nullptr;  // null: the platform's timers
  PageSite site_;
  platform::RecordingWindowBackend backend_{platform::SIZE{320, 240}};
  CNetworkCtrlObject* object_ = nullptr;
  platform::HWND window_ = nullptr;
};

}  // namespace controltest
