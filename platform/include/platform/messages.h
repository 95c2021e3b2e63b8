// Message queues and windows.
//
// Every thread that calls a message function gets a queue; a thread has none
// until then. A window is a handle to the queue of the thread that created it; posting
// to a window or a thread never blocks and returns 0 when the target is gone. Only the owning
// thread takes messages out of its queue (GetMessage/PeekMessage) and dispatches them to the
// window's procedure.
//
// A window may carry a backend (the page, or a recorder in tests) that later serves painting,
// mouse capture and menus; hidden windows have none.
#pragma once

#include "platform/win_types.h"

namespace platform {

class WindowBackend;

DWORD GetCurrentThreadId();

// Gives the calling thread its message queue if it has none yet.
void EnsureMessageQueue();

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Blocks until a message matching the filter is there. Returns 0 for WM_QUIT, 1 otherwise.
// A null window and min = max = 0 match everything.
int GetMessage(MSG* msg, HWND window, UINT minMessage, UINT maxMessage);
BOOL PeekMessage(MSG* msg, HWND window, UINT minMessage, UINT maxMessage, UINT removeFlags);
// Waits until a message (or a due timer) is waiting, at most timeoutMs. 1 when one is there.
BOOL WaitMessageFor(DWORD timeoutMs);
LRESULT DispatchMessage(const MSG* msg);
// Keyboard translation has no counterpart here; kept so pump loops read as they always did.
inline BOOL TranslateMessage(const MSG*) { return 0; }

// Window classes: a name bound to a procedure, registered once per process.
BOOL RegisterWindowClass(const char* className, WNDPROC procedure);
BOOL IsWindowClassRegistered(const char* className);
// Forgets a class (windows made from it keep their procedure). A module that registers a class
// calls this before it is unloaded.
BOOL UnregisterWindowClass(const char* className);
// Creates a window of a registered class on the calling thread. Returns null when the class is
// unknown.
HWND CreateWindowEx(const char* className, void* userData, WindowBackend* backend = nullptr);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
DWORD GetWindowThreadId(HWND window);
void* GetWindowUserData(HWND window);
BOOL SetWindowUserData(HWND window, void* userData);
WindowBackend* GetWindowBackend(HWND window);
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Window timers: WM_TIMER (wParam = id) is produced for the window when its queue is read and
// the timer is due, after posted messages, so that posted work is never starved by a timer.
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT elapseMs);
BOOL KillTimer(HWND window, std::uintptr_t id);

}  // namespace platform
