// The camera moved with the mouse over one control's picture: a press in a click region starts
// a movement that repeats every 250 ms while the button is held, the wheel zooms for 200 ms
// periods while it turns, and the end of a movement sends a stop 100 ms later.
//
// Click regions over the picture's 8 x 8 cells (columns across, rows down):
//               columns 0-1      columns 2-5      columns 6-7
//   rows 0-1    PTZ_UP_LEFT      PTZ_UP           PTZ_UP_RIGHT
//   rows 2-5    PTZ_LEFT         (none)           PTZ_RIGHT
//   rows 6-7    PTZ_DOWN_LEFT    PTZ_DOWN         PTZ_DOWN_RIGHT
// Wheel: away from the user PTZ_ZOOM_IN, towards the user (or no delta) PTZ_ZOOM_OUT.
//
// All state is this control's own: the action that repeats, its timer and the stop still owed.
// A release or tick of another control never touches them.
//
// Usage (UI thread):
//   PtzMouse mouse(ptz, timers);        // ptz: the control's camera-control object (may be null)
//   mouse.Attach(window);               // the window whose timers run the repetition
//   mouse.Press(area.CellAt(point));    // left button down inside the picture
//   mouse.Release();                    // left button up
//   mouse.Wheel(delta);
//   if (mouse.Tick(id)) return;         // WM_TIMER of one of its timers
//   if (CTiltrix* camera = mouse.Camera()) camera->SetPanSpeed(5);   // after any owed stop
//   mouse.End();                        // Close: a running movement is stopped now
#pragma once

#include "mask_editor.h"
#include "tiltrix/tiltrix.h"

#include <cstdint>
#include <memory>
#include <optional>

class WindowTimers;

inline constexpr std::uintptr_t PTZ_TIMER_ID = 1000;
// One-shot timer that sends the end of a movement 100 ms after the button is released or the
// wheel goes idle, instead of holding the UI thread for that time.
inline constexpr std::uintptr_t PTZ_STOP_TIMER_ID = 1001;

// The movement of a click region; PTZ_STOP for the centre (no movement).
EnumPtzAction ClickAction(Cell cell);

class PtzMouse {
 public:
  PtzMouse(const std::unique_ptr<CTiltrix>& ptz, WindowTimers& timers) : ptz_(ptz), timers_(timers) {}
  PtzMouse(const PtzMouse&) = delete;
  PtzMouse& operator=(const PtzMouse&) = delete;

  void Attach(platform::HWND window) { window_ = window; }

  // The camera-control object, after the stop still owed to it has been sent (so that every
  // later call reaches it after that stop, as if the 100 ms pause had held the thread). Null
  // when there is none.
  CTiltrix* Camera();

  void Press(std::optional<Cell> cell);
  void Release();
  void Wheel(std::int16_t delta);
  // True when id is one of its timers (and the tick was handled).
  bool Tick(std::uintptr_t id);
  // Close: the end of a movement this control repeats, and a stop still owed, are sent now;
  // then the state is cleared.
  void End();

 private:
  void Send(EnumPtzAction action);
  void StartRepeating(EnumPtzAction action, platform::UINT periodMs);
  void StopRepeating();
  void SendOwedStop();

  const std::unique_ptr<CTiltrix>& ptz_;
  WindowTimers& timers_;
  platform::HWND window_ = nullptr;
  EnumPtzAction repeating_ = PTZ_STOP;
  bool timerRunning_ = false;  // PTZ_TIMER_ID of this window runs
  bool stopOwed_ = false;      // the stop after a movement's end, not yet sent
  bool wheelActive_ = false;   // a wheel message since the last tick
};
