// Basic types and message numbers of the host-OS interface that the session library and the
// control were written against. Values are kept as the original window system defines them,
// so that message numbers computed from WM_USER stay the same on the wire to the page.
#pragma once

#include <cstdint>

namespace platform {

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A window is an opaque handle; its value is an identifier looked up in the window table, never
// a pointer, so that a stale handle can be detected instead of being followed.
struct WindowHandleTag;
using HWND = WindowHandleTag*;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr DWORD INFINITE_WAIT = 0xFFFFFFFFu;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // tick count when posted
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

inline WPARAM LOWORD(LPARAM v) { return static_cast<WPARAM>(v) & 0xFFFF; }
inline WPARAM HIWORD(LPARAM v) { return (static_cast<WPARAM>(v) >> 16) & 0xFFFF; }
inline LPARAM MAKELPARAM(unsigned low, unsigned high) {
  return static_cast<LPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}

}  // namespace platform
