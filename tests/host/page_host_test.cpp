// Pages and the UI thread: every call runs on the one apartment thread, a flooding page gets
// errors without delaying others, and a page that goes away closes its controls.
#include "page_host.h"
#include "scripted_control.h"

#include <gtest/gtest.h>

#include <future>

namespace corvane::host {
namespace {

using testing_support::ControlLog;
using testing_support::ScriptedFactory;

class PageHostConcurrencyTest : public ::testing::Test {
 protected:
  // Sends one message and waits for its reply text.
  std::string Ask(const std::shared_ptr<Page>& page, const std::string& json) {
    auto parsed = ParsePageMessage(json);
    EXPECT_TRUE(parsed.message) << parsed.error;
    std::promise<std::string> reply;
    auto future = reply.get_future();
    pages.Handle(page, std::move(*parsed.message),
                 [&reply](std::string text) { reply.set_value(std::move(text)); });
    return future.get();
  }
  // Waits until the UI thread has run everything posted before.
  void Drain() {
    std::promise<void> done;
    apartment.Post([&] { done.set_value(); });
    done.get_future().wait();
  }

  ControlLog log;
  ScriptedFactory factory{log};
  Apartment apartment;
  PageHost pages{apartment, factory};
};

TEST_F(PageHostConcurrencyTest, CreateCallAndCloseRunOnTheApartmentThread) {
  auto page = pages.OpenPage();
  const std::string created = Ask(page, R"({"op":"create","id":1,"class":"Scripted"})");
  EXPECT_NE(created.find(R"("ctl":1,"methods":[{"name":"Echo","dispid":1,"params":["BSTR"],"result":"BSTR"}])"),
            std::string::npos) << created;
  EXPECT_EQ(Ask(page, R"({"op":"call","id":2,"ctl":1,"method":"Echo","args":["hi"]})"),
            R"({"op":"reply","id":2,"ok":true,"value":"hi"})");
  pages.ClosePage(page);
  Drain();
  EXPECT_EQ(log.live, 0);
  ASSERT_EQ(log.events, (std::vector<std::string>{"call Echo", "close"}));
  for (auto thread : log.threads) EXPECT_EQ(thread, apartment.threadId());
}

struct RefusalCase {
  const char* name;
  const char* message;
  const char* error;
};

const RefusalCase kRefusals[] = {
    {"unknown_class", R"({"op":"create","id":1,"class":"Nope"})", "class not registered"},
    {"unknown_control", R"({"op":"call","id":1,"ctl":9,"method":"Echo","args":["x"]})", "unknown control"},
    {"unknown_method", R"({"op":"call","id":1,"ctl":1,"method":"Nope"})", "unknown method Nope"},
    {"argument_count", R"({"op":"call","id":1,"ctl":1,"method":"Echo"})", "takes 1 argument"},
    {"unknown_verb", R"({"op":"verb","id":1,"ctl":1,"verb":"open"})", "unknown verb"},
};

class PageHostRefusalTest : public PageHostConcurrencyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PageHostRefusalTest, GivesAClearError) {
  auto page = pages.OpenPage();
  Ask(page, R"({"op":"create","id":1,"class":"Scripted"})");
  const std::string reply = Ask(page, GetParam().message);
  EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos) << reply;
  EXPECT_NE(reply.find(GetParam().error), std::string::npos) << reply;
}

INSTANTIATE_TEST_SUITE_P(Table, PageHostRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageHostConcurrencyTest, AFloodingPageGetsErrorsAndOthersAreServed) {
  auto flooder = pages.OpenPage();
  auto calm = pages.OpenPage();
  Ask(flooder, R"({"op":"create","id":1,"class":"Scripted"})");
  Ask(calm, R"({"op":"create","id":1,"class":"Scripted"})");
  // Hold the UI thread so that the flood piles up, as a slow call would.
  std::promise<void> release;
  auto released = release.get_future().share();
  apartment.Post([released] { released.wait(); });
  std::atomic<int> refused{0}, answered{0};
  for (int i = 0; i < 200; ++i) {
    auto parsed = ParsePageMessage(R"({"op":"call","id":5,"ctl":1,"method":"Echo","args":["x"]})");
    pages.Handle(flooder, std::move(*parsed.message), [&](std::string text) {
      (text.find("too many calls in progress") != std::string::npos ? refused : answered)++;
    });
  }
  EXPECT_EQ(refused, 200 - PageHost::kMaxPendingPerPage);  // refused at once, on this thread
  std::promise<std::string> calmReply;
  auto parsed = ParsePageMessage(R"({"op":"call","id":6,"ctl":1,"method":"Echo","args":["calm"]})");
  pages.Handle(calm, std::move(*parsed.message), [&](std::string t) { calmReply.set_value(t); });
  release.set_value();
  EXPECT_NE(calmReply.get_future().get().find(R"("value":"calm")"), std::string::npos);
  Drain();
  EXPECT_EQ(answered, PageHost::kMaxPendingPerPage);
}

// The host's bound of controls across pages: one more gets an error that says so; a destroyed
// control or a closed page gives its place back.
TEST_F(PageHostConcurrencyTest, ControlsAreBoundedAcrossPages) {
  const std::string create = R"({"op":"create","id":1,"class":"Scripted"})";
  std::vector<std::shared_ptr<Page>> open;
  std::size_t made = 0;
  while (made < PageHost::kMaxControls) {
    open.push_back(pages.OpenPage());
    for (std::size_t i = 0; i < PageHost::kMaxControlsPerPage && made < PageHost::kMaxControls; ++i, ++made) {
      ASSERT_NE(Ask(open.back(), create).find(R"("ok":true)"), std::string::npos) << made;
    }
  }
  auto late = pages.OpenPage();
  const std::string refused = Ask(late, create);
  EXPECT_NE(refused.find(R"("ok":false)"), std::string::npos) << refused;
  EXPECT_NE(refused.find("too many controls on this host (at most " +
                         std::to_string(PageHost::kMaxControls) + ")"),
            std::string::npos) << refused;
  EXPECT_EQ(log.live, static_cast<int>(PageHost::kMaxControls));
  // A destroyed control frees its place.
  Ask(open.front(), R"({"op":"destroy","id":2,"ctl":1})");
  EXPECT_NE(Ask(late, create).find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(Ask(late, create).find("too many controls on this host"), std::string::npos);
  // So does a closed page, with every control of it.
  pages.ClosePage(open.back());
  Drain();
  EXPECT_NE(Ask(late, create).find(R"("ok":true)"), std::string::npos);
  for (auto& page : open) pages.ClosePage(page);
  pages.ClosePage(late);
  Drain();
  EXPECT_EQ(log.live, 0);
}

TEST_F(PageHostConcurrencyTest, MessagesAfterTheCloseAreRefusedAndLeaveNoControl) {
  auto page = pages.OpenPage();
  pages.ClosePage(page);
  EXPECT_NE(Ask(page, R"({"op":"create","id":1,"class":"Scripted"})").find("page closed"),
            std::string::npos);
  Drain();
  EXPECT_EQ(log.live, 0);
  EXPECT_EQ(pages.PageCount(), 0u);
}

// A picture's acknowledgement goes to the control's target on the network thread that
// received it, also while the UI thread is busy; without a target (or once the control is
// destroyed) it is the UI thread's, as every other message.
struct AckCase {
  const char* name;
  bool target;
  bool destroyFirst;
  const char* event;  // what the control records; "" nothing
  bool onUiThread;
};

class PageHostAckTest : public PageHostConcurrencyTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(PageHostAckTest, GoesWhereTheControlTakesIt) {
  const AckCase& c = GetParam();
  factory.ackTargets = c.target;
  auto page = pages.OpenPage();
  Ask(page, R"({"op":"create","id":1,"class":"Scripted"})");
  if (c.destroyFirst) Ask(page, R"({"op":"destroy","id":2,"ctl":1})");
  // The UI thread is held while the acknowledgement comes.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  apartment.Post([released] { released.wait(); });
  auto parsed = ParsePageMessage(R"({"op":"ack","ctl":1,"seq":7})");
  ASSERT_TRUE(parsed.message);
  pages.Handle(page, std::move(*parsed.message), [](std::string) {});
  const std::size_t before = c.destroyFirst ? 1 : 0;  // the close of the destroy
  if (!c.onUiThread) {
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.events.size(), before + 1);
    EXPECT_EQ(log.events.back(), c.event);
    EXPECT_EQ(log.threads.back(), platform::GetCurrentThreadId());
  }
  release.set_value();
  Drain();
  std::lock_guard lock(log.mutex);
  if (std::string(c.event).empty()) {
    EXPECT_EQ(log.events.size(), before);
  } else {
    ASSERT_EQ(log.events.size(), before + 1);
    EXPECT_EQ(log.events.back(), c.event);
    EXPECT_EQ(log.threads.back() == apartment.threadId(), c.onUiThread);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageHostAckTest,
    ::testing::Values(AckCase{"TargetTakesItAtOnce", true, false, "ack 7", false},
                      AckCase{"WithoutTargetTheUiThread", false, false, "ui ack 7", true},
                      AckCase{"DestroyedControlGetsNothing", true, true, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::host
