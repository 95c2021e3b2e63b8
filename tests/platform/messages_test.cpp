#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace platform;

namespace {

struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
thread_local std::vector<Seen>* g_seen = nullptr;

LRESULT RecordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (g_seen) g_seen->push_back({w, m, wp, lp});
  return 7;
}

void RegisterRecordingClass() {
  if (!IsWindowClassRegistered("TestRecording")) RegisterWindowClass("TestRecording", RecordingProc);
}

}  // namespace

TEST(Messages, ThreadWithoutQueueRefusesPostsUntilItHasOne) {
  std::promise<DWORD> id;
  std::promise<void> haveQueue, posted;
  std::promise<MSG> received;
  std::thread t([&] {
    id.set_value(GetCurrentThreadId());
    haveQueue.get_future().wait();
    EnsureMessageQueue();
    posted.set_value();
    MSG msg;
    GetMessage(&msg, nullptr, 0, 0);
    received.set_value(msg);
  });
  const DWORD tid = id.get_future().get();
  EXPECT_EQ(PostThreadMessage(tid, WM_USER + 5, 1, 2), 0);
  haveQueue.set_value();
  posted.get_future().wait();
  EXPECT_EQ(PostThreadMessage(tid, WM_USER + 5, 1, 2), 1);
  const MSG msg = received.get_future().get();
  t.join();
  EXPECT_EQ(msg.message, WM_USER + 5);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.lParam, 2);
  EXPECT_EQ(msg.hwnd, nullptr);
  // The thread is gone: its queue with it.
  EXPECT_EQ(PostThreadMessage(tid, WM_USER, 0, 0), 0);
}

TEST(Messages, PostedMessagesKeepOrderAndQuitEndsGetMessage) {
  EnsureMessageQueue();
  const DWORD self = GetCurrentThreadId();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(PostThreadMessage(self, WM_USER + i, i, -i), 1);
  PostQuitMessage(3);
  MSG msg;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER + static_cast<UINT>(i));
    EXPECT_EQ(msg.lParam, -i);
  }
  EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST(Messages, PeekFiltersByRangeAndCanLeaveTheMessage) {
  EnsureMessageQueue();
  const DWORD self = GetCurrentThreadId();
  PostThreadMessage(self, WM_USER + 1, 0, 0);
  PostThreadMessage(self, WM_USER + 50, 0, 0);
  MSG msg;
  ASSERT_EQ(PeekMessage(&msg, nullptr, WM_USER + 10, WM_USER + 60, PM_NOREMOVE), 1);
  EXPECT_EQ(msg.message, WM_USER + 50);
  ASSERT_EQ(PeekMessage(&msg, nullptr, WM_USER + 10, WM_USER + 60, PM_REMOVE), 1);
  EXPECT_EQ(PeekMessage(&msg, nullptr, WM_USER + 10, WM_USER + 60, PM_REMOVE), 0);
  ASSERT_EQ(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE), 1);
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE), 0);
}

TEST(Messages, WindowDispatchReachesItsProcedureAndDestroyedWindowRefusesPosts) {
  RegisterRecordingClass();
  std::vector<Seen> seen;
  g_seen = &seen;
  int data = 0;
  HWND w = CreateWindowEx("TestRecording", &data);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(GetWindowUserData(w), &data);
  EXPECT_EQ(GetWindowThreadId(w), GetCurrentThreadId());
  ASSERT_EQ(PostMessage(w, WM_USER + 70, 3, 9), 1);
  MSG msg;
  ASSERT_EQ(PeekMessage(&msg, w, 0, 0, PM_REMOVE), 1);
  EXPECT_EQ(DispatchMessage(&msg), 7);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].window, w);
  EXPECT_EQ(seen[0].message, WM_USER + 70);
  EXPECT_EQ(seen[0].wParam, 3u);
  EXPECT_EQ(seen[0].lParam, 9);

  EXPECT_EQ(DestroyWindow(w), 1);
  EXPECT_EQ(IsWindow(w), 0);
  EXPECT_EQ(PostMessage(w, WM_USER, 0, 0), 0);
  EXPECT_EQ(PostMessage(nullptr, WM_USER, 0, 0), 0);
  EXPECT_EQ(DestroyWindow(w), 0);
  EXPECT_EQ(CreateWindowEx("NoSuchClass", nullptr), nullptr);
  g_seen = nullptr;
}

TEST(Messages, WindowOfAnEndedThreadIsGone) {
  RegisterRecordingClass();
  HWND w = nullptr;
  std::thread([&] { w = CreateWindowEx("TestRecording", nullptr); }).join();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(IsWindow(w), 0);
  EXPECT_EQ(PostMessage(w, WM_USER, 0, 0), 0);
}

TEST(Messages, TimerFiresUntilKilled) {
  RegisterRecordingClass();
  HWND w = CreateWindowEx("TestRecording", nullptr);
  ASSERT_EQ(SetTimer(w, 42, 5), 42u);
  MSG msg;
  ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(KillTimer(w, 42), 1);
  EXPECT_EQ(KillTimer(w, 42), 0);
  EXPECT_EQ(WaitMessageFor(30), 0);
  DestroyWindow(w);
}

TEST(MessagesConcurrency, PostersNeverBlockAndNothingIsLost) {
  RegisterRecordingClass();
  HWND w = CreateWindowEx("TestRecording", nullptr);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([w, t] {
      for (int i = 0; i < kEach; ++i) PostMessage(w, WM_USER, static_cast<WPARAM>(t), i);
    });
  }
  std::vector<int> next(kThreads, 0);
  MSG msg;
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    // Each poster's messages arrive in its own order.
    ASSERT_EQ(msg.lParam, next[msg.wParam]++);
  }
  for (auto& p : posters) p.join();
  DestroyWindow(w);
  // Posting while the window is being destroyed from another thread is safe and just fails.
  HWND w2 = CreateWindowEx("TestRecording", nullptr);
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) PostMessage(w2, WM_USER, 0, 0);
  });
  std::this_thread::yield();
  DestroyWindow(w2);
  stop = true;
  poster.join();
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}
