// The real control (libcorvane through the registry store and its class factory) as the host
// holds it: page input becomes window messages (at once, in order), menu choices reach the control only when the
// menu offered them, and the method table and refusals come from the control's dispatch.
#include "object_model_factory.h"

#include "platform/messages.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <mutex>

namespace corvane::host {
namespace {

class Outbox : public PageOutbox {
 public:
  void SendText(std::string json) override {
    std::lock_guard lock(mutex);
    texts.push_back(std::move(json));
  }
  bool SendBinary(std::shared_ptr<const std::string>) override { return true; }
  // Messages of one op sent since the last Clear.
  int Count(const std::string& op) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& t : texts) n += t.find("\"op\":\"" + op + "\"") != std::string::npos;
    return n;
  }
  std::string Last(const std::string& op) {
    std::lock_guard lock(mutex);
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
      if (it->find("\"op\":\"" + op + "\"") != std::string::npos) return *it;
    }
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

class ObjectModelControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-control-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    config_ = pattern;
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    platform::EnsureMessageQueue();
    factory_ = std::make_unique<ObjectModelFactory>(CORVANE_MODULE_PATH);
    std::string error;
    control_ = factory_->Create("clsid:{FE4F5263-11D5-4724-95BA-A978983B6369}", 320, 240, 5,
                                outbox_, &error);
    ASSERT_TRUE(control_) << error;
    Pump();
  }
  void TearDown() override {
    if (control_) control_->Close();
    control_.reset();
    Pump();
    factory_.reset();
    std::filesystem::remove_all(config_);
  }
  // Runs what was posted to this thread's windows, as the apartment's loop does.
  void Pump() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
      platform::DispatchMessage(&msg);
    }
  }
  void Click(InputKind kind, int button) {
    InputEvent e;
    e.kind = kind;
    e.button = button;
    e.x = 40;
    e.y = 30;
    control_->Input(e);
    Pump();
  }

  std::string config_;
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
  std::unique_ptr<ObjectModelFactory> factory_;
  std::unique_ptr<HostedControl> control_;
};

TEST_F(ObjectModelControlTest, TheMethodTableComesFromTheControl) {
  const auto& methods = control_->Methods();
  EXPECT_EQ(methods.size(), 39u);  // the original 33 and the RTSPS / transport ones
  const auto connect = std::find_if(methods.begin(), methods.end(),
                                    [](const PageMethod& m) { return m.name == "Connect"; });
  ASSERT_NE(connect, methods.end());
  EXPECT_EQ(connect->dispid, 37);
  EXPECT_EQ(connect->params.size(), 5u);
  EXPECT_EQ(connect->result, "BOOL");
}

TEST_F(ObjectModelControlTest, TheFirstPaintIsBlack) {
  EXPECT_NE(outbox_->Last("paint").find(R"({"fill":[0,0,320,240],"color":"#000000"})"),
            std::string::npos) << outbox_->Last("paint");
}

TEST_F(ObjectModelControlTest, RightButtonReleaseOpensTheMenuAtTheClientPoint) {
  Click(InputKind::MouseDown, 2);
  Click(InputKind::MouseUp, 2);
  const std::string menu = outbox_->Last("menu");
  EXPECT_NE(menu.find(R"("ctl":5,"x":40,"y":30)"), std::string::npos) << menu;
  EXPECT_NE(menu.find(R"("label":"Stop","enabled":false)"), std::string::npos) << menu;
}

TEST_F(ObjectModelControlTest, OnlyOfferedCommandsReachTheControl) {
  control_->Command(0x8000);  // About... without a menu open: ignored
  Pump();
  EXPECT_EQ(outbox_->Count("dialog"), 0);
  Click(InputKind::MouseUp, 2);
  control_->Command(0x8002);  // Stop is disabled while not connected
  Pump();
  control_->Command(0x8000);
  Pump();
  EXPECT_EQ(outbox_->Count("dialog"), 1);
  EXPECT_NE(outbox_->Last("dialog").find(R"("kind":"about")"), std::string::npos);
}

TEST_F(ObjectModelControlTest, PropertiesVerbShowsThePropertyPage) {
  EXPECT_TRUE(control_->Verb("properties"));
  Pump();
  EXPECT_NE(outbox_->Last("dialog").find(R"("kind":"properties")"), std::string::npos);
  EXPECT_FALSE(control_->Verb("open"));
}

struct CallCase {
  const char* name;
  const char* method;
  std::vector<PageValue> args;
  bool ok;
  const char* errorPart;
};

TEST_F(ObjectModelControlTest, CallsAndTheirRefusals) {
  const CallCase cases[] = {
      {"value", "GetSendVolume", {}, true, ""},
      {"unknown", "GetVolume", {}, false, "unknown method GetVolume"},
      {"count", "SetDrawSize", {640.0}, false, "SetDrawSize takes 2 argument(s), not 1"},
      {"type", "SetDrawSize", {std::string("wide"), 480.0}, false, "argument 1 of SetDrawSize"},
      {"fraction_rounded", "SetDrawSize", {640.5, 480.0}, true, ""},
      {"any_case", "setdrawsize", {320.0, 240.0}, true, ""},
      {"number_as_text", "SetRTSPUserInfo", {1234.0, std::monostate{}}, true, ""},
      {"not_a_number", "SetDrawSize", {std::string("NaN"), 480.0}, false, "argument 1 of SetDrawSize"},
      {"range", "SetPtzPort", {70000.0}, false, "out of range"},
      {"null_is_false", "SetUseHttp", {std::monostate{}}, true, ""},
      {"rounds_out_of_range", "SetPtzPort", {65535.5}, false, "out of range"},
      {"long_string", "SetRTSPUserInfo", {std::string(5000, 'u'), std::string("p")}, false, "argument 1"},
      {"bool_result", "IsInitPlayAudio", {}, true, ""},
  };
  for (const CallCase& c : cases) {
    const CallOutcome r = control_->Call(c.method, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
    if (!c.ok) {
      EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.name << ": " << r.error;
    }
  }
  EXPECT_TRUE(std::holds_alternative<bool>(control_->Call("IsInitPlayAudio", {}).value));
  EXPECT_EQ(std::get<double>(control_->Call("GetSendVolume", {}).value), 0.0);
}

// The host runs a page's messages one after the other on this thread; a call right after a
// click must find the click done, with nothing pumped in between.
TEST_F(ObjectModelControlTest, ACallRightAfterAClickSeesWhatTheClickDid) {
  ASSERT_TRUE(control_->Call("DrawMotionCell", {true}).ok);
  InputEvent e;
  e.x = 45;  // column 1, row 1: cell 9
  e.y = 35;
  for (int i = 0; i < 4; ++i) {
    e.kind = InputKind::MouseDown;
    control_->Input(e);
    e.kind = InputKind::MouseUp;
    control_->Input(e);
    EXPECT_EQ(std::get<std::string>(control_->Call("GetMDMask", {}).value), i % 2 == 0 ? "200" : "0");
  }
  Click(InputKind::MouseUp, 2);
  control_->Command(0x8000);  // a menu choice is done before the next call too
  EXPECT_EQ(outbox_->Count("dialog"), 1);
}

TEST_F(ObjectModelControlTest, TheMiddleButtonDoesNothing) {
  ASSERT_TRUE(control_->Call("DrawMotionCell", {true}).ok);
  Click(InputKind::MouseDown, 1);  // over cell 9: a left press would mark it
  Click(InputKind::MouseUp, 1);
  EXPECT_EQ(std::get<std::string>(control_->Call("GetMDMask", {}).value), "0");
  EXPECT_EQ(outbox_->Count("capture"), 0);
  Click(InputKind::MouseDown, 0);
  Click(InputKind::MouseUp, 0);
  EXPECT_EQ(std::get<std::string>(control_->Call("GetMDMask", {}).value), "200");
}

TEST_F(ObjectModelControlTest, ANewLaidOutSizeIsPaintedWhole) {
  const int paints = outbox_->Count("paint");
  control_->Resize(800, 240);
  Pump();
  EXPECT_EQ(outbox_->Count("paint"), paints + 1);
  EXPECT_NE(outbox_->Last("paint").find(R"({"fill":[0,0,800,240],"color":"#000000"})"),
            std::string::npos) << outbox_->Last("paint");
  control_->Resize(800, 240);  // the same size: nothing to paint
  Pump();
  EXPECT_EQ(outbox_->Count("paint"), paints + 1);
}

TEST_F(ObjectModelControlTest, AfterCloseInputAndCommandsAreIgnored) {
  control_->Close();
  Click(InputKind::MouseUp, 2);
  control_->Command(0x8000);
  Pump();
  EXPECT_EQ(outbox_->Count("menu"), 0);
}

}  // namespace
}  // namespace corvane::host
