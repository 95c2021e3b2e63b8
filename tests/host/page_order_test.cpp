// A page's messages run in the order the page sent them, across its two channels: a call on the
// synchronous channel that names socket messages not yet arrived ("after") is held until they
// have come, or until its bound is released; nothing blocks the UI thread, other pages go on.
#include "page_host.h"
#include "scripted_control.h"

#include <gtest/gtest.h>

#include <future>

namespace corvane::host {
namespace {

using testing_support::ControlLog;
using testing_support::ScriptedFactory;

// One step of a page: "in N" a socket message numbered N (input at x = N); "call K V" a
// synchronous Echo of V after socket message K; "release" the bound of the last held call runs
// out; "close" the page goes away.
struct OrderCase {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> events;  // what the control saw and what the page was answered
};

const OrderCase kOrderCases[] = {
    {"call_waits_for_the_input_sent_before_it",
     {"call 2 a", "in 1", "in 2"},
     {"input 1", "input 2", "call Echo", "reply a"}},
    {"call_after_arrived_input_goes_at_once",
     {"in 1", "call 1 a"},
     {"input 1", "call Echo", "reply a"}},
    {"call_waits_only_for_what_it_names",
     {"call 1 a", "in 1", "in 2"},
     {"input 1", "call Echo", "reply a", "input 2"}},
    {"call_without_after_is_not_held",
     {"call 0 a", "in 1"},
     {"call Echo", "reply a", "input 1"}},
    {"released_call_goes_without_the_missing_input",
     {"call 2 a", "in 1", "release", "in 2", "call 2 b"},
     {"input 1", "call Echo", "reply a", "input 2", "call Echo", "reply b"}},
    {"after_a_release_later_calls_do_not_wait_for_the_same_input",
     {"call 3 a", "release", "call 3 b"},
     {"call Echo", "reply a", "call Echo", "reply b"}},
    {"release_of_a_later_call_lets_the_earlier_one_go_first",
     {"call 2 a", "call 3 b", "release"},
     {"call Echo", "reply a", "call Echo", "reply b"}},
    {"a_socket_message_that_fails_still_counts",
     {"bad 1", "call 1 a"},
     {"reply unknown control", "call Echo", "reply a"}},
    {"closing_the_page_answers_a_held_call",
     {"call 5 a", "close"},
     {"reply page closed", "close"}},
};

class PageOrderConcurrencyTest : public ::testing::TestWithParam<OrderCase> {
 protected:
  PageOrderConcurrencyTest() {
    std::promise<std::string> created;
    Send(page, R"({"op":"create","id":1,"class":"Scripted"})",
         [&](std::string text) { created.set_value(std::move(text)); });
    EXPECT_NE(created.get_future().get().find(R"("ok":true)"), std::string::npos);
  }
  std::uint64_t Send(const std::shared_ptr<Page>& to, const std::string& json, PageHost::Reply reply) {
    auto parsed = ParsePageMessage(json);
    EXPECT_TRUE(parsed.message) << parsed.error;
    return pages.Handle(to, std::move(*parsed.message), std::move(reply));
  }
  // Replies are written into the control's log, so that one list shows the order of both.
  PageHost::Reply Note() {
    return [this](std::string text) {
      const auto value = text.find(R"("value":")");
      const auto error = text.find(R"("error":")");
      const auto from = value != std::string::npos ? value + 9 : error + 9;
      log.Add("reply " + text.substr(from, text.find('"', from) - from));
    };
  }
  void Drain() {
    std::promise<void> done;
    apartment.Post([&] { done.set_value(); });
    done.get_future().wait();
  }

  ControlLog log;
  ScriptedFactory factory{log};
  Apartment apartment;
  PageHost pages{apartment, factory};
  std::shared_ptr<Page> page = pages.OpenPage();
};

TEST_P(PageOrderConcurrencyTest, MessagesRunInThePagesOrder) {
  std::uint64_t lastTicket = 0;
  for (const std::string& step : GetParam().steps) {
    const auto space = step.find(' ');
    const std::string verb = step.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
    if (verb == "in") {
      Send(page, R"({"op":"input","ctl":1,"event":"mousemove","y":1,"n":)" + rest + R"(,"x":)" + rest + "}", Note());
    } else if (verb == "bad") {
      Send(page, R"({"op":"input","ctl":9,"event":"mousemove","x":1,"y":1,"id":7,"n":)" + rest + "}", Note());
    } else if (verb == "call") {
      const std::string after = rest.substr(0, rest.find(' '));
      const std::string value = rest.substr(rest.find(' ') + 1);
      const std::uint64_t ticket = Send(page, R"({"op":"call","id":2,"ctl":1,"method":"Echo","after":)" +
                                                  after + R"(,"args":[")" + value + R"("]})", Note());
      if (ticket != 0) lastTicket = ticket;
    } else if (verb == "release") {
      pages.Release(page, lastTicket);
    } else if (verb == "close") {
      pages.ClosePage(page);
    }
    Drain();  // what can run has run before the next step
  }
  Drain();
  EXPECT_EQ(log.events, GetParam().events);
  if (!page->closed) {
    EXPECT_EQ(page->pending.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PageOrderConcurrencyTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A held call holds no thread: the UI thread serves the same page's socket and other pages.
TEST(PageOrderConcurrency, AHeldCallDelaysNoOtherPage) {
  ControlLog log;
  ScriptedFactory factory{log};
  Apartment apartment;
  PageHost pages{apartment, factory};
  auto waiting = pages.OpenPage();
  auto other = pages.OpenPage();
  for (const auto& page : {waiting, other}) {
    std::promise<void> created;
    auto parsed = ParsePageMessage(R"({"op":"create","id":1,"class":"Scripted"})");
    pages.Handle(page, std::move(*parsed.message), [&](std::string) { created.set_value(); });
    created.get_future().wait();
  }
  std::promise<std::string> held;
  auto call = ParsePageMessage(R"({"op":"call","id":2,"ctl":1,"method":"Echo","args":["late"],"after":1})");
  EXPECT_NE(pages.Handle(waiting, std::move(*call.message), [&](std::string t) { held.set_value(t); }), 0u);
  std::promise<std::string> served;
  auto echo = ParsePageMessage(R"({"op":"call","id":3,"ctl":1,"method":"Echo","args":["now"]})");
  EXPECT_EQ(pages.Handle(other, std::move(*echo.message), [&](std::string t) { served.set_value(t); }), 0u);
  EXPECT_NE(served.get_future().get().find(R"("value":"now")"), std::string::npos);
  auto input = ParsePageMessage(R"({"op":"input","ctl":1,"event":"mousedown","x":4,"y":4,"n":1})");
  pages.Handle(waiting, std::move(*input.message), [](std::string) {});
  EXPECT_NE(held.get_future().get().find(R"("value":"late")"), std::string::npos);
}

}  // namespace
}  // namespace corvane::host
