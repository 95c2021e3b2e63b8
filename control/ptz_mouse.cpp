#include "ptz_mouse.h"

#include "window_timers.h"

EnumPtzAction ClickAction(Cell cell) {
  static constexpr EnumPtzAction kActions[3][3] = {
      {PTZ_UP_LEFT, PTZ_UP, PTZ_UP_RIGHT},
      {PTZ_LEFT, PTZ_STOP, PTZ_RIGHT},
      {PTZ_DOWN_LEFT, PTZ_DOWN, PTZ_DOWN_RIGHT},
  };
  static constexpr int kBand[8] = {0, 0, 1, 1, 1, 1, 2, 2};
  if (cell.column < 0 || cell.column > 7 || cell.row < 0 || cell.row > 7) return PTZ_STOP;
  return kActions[kBand[cell.row]][kBand[cell.column]];
}

CTiltrix* PtzMouse::Camera() {
  SendOwedStop();
  return ptz_.get();
}

void PtzMouse::Send(EnumPtzAction action) {
  if (CTiltrix* ptz = Camera()) ptz->DoPtzControl(action, 0);
}

void PtzMouse::SendOwedStop() {
  if (!stopOwed_) return;
  stopOwed_ = false;
  timers_.Kill(window_, PTZ_STOP_TIMER_ID);
  if (ptz_) ptz_->DoPtzControl(PTZ_STOP, 0);
}

void PtzMouse::StartRepeating(EnumPtzAction action, platform::UINT periodMs) {
  repeating_ = action;
  timerRunning_ = timers_.Set(window_, PTZ_TIMER_ID, periodMs) != 0;
}

// The movement ends with a stop after a 100 ms pause. Sent from a one-shot timer so that the UI
// thread is not held; any later call on the camera-control object sends it first.
void PtzMouse::StopRepeating() {
  timers_.Kill(window_, PTZ_TIMER_ID);
  timerRunning_ = false;
  // Whatever movement the timer repeated is over: a wheel notch counted since the last tick
  // must not keep later wheel messages ignored with no tick left to clear it.
  wheelActive_ = false;
  stopOwed_ = true;
  timers_.Set(window_, PTZ_STOP_TIMER_ID, 100);
}

void PtzMouse::Press(std::optional<Cell> cell) {
  if (!cell) return;
  const EnumPtzAction action = ClickAction(*cell);
  if (action == PTZ_STOP) return;
  Send(action);
  StartRepeating(action, 250);
}

void PtzMouse::Release() {
  if (timerRunning_) StopRepeating();
}

void PtzMouse::Wheel(std::int16_t delta) {
  if (wheelActive_) return;
  wheelActive_ = true;
  const EnumPtzAction action = delta > 0 ? PTZ_ZOOM_IN : PTZ_ZOOM_OUT;
  Send(action);
  StartRepeating(action, 200);
}

bool PtzMouse::Tick(std::uintptr_t id) {
  if (id == PTZ_STOP_TIMER_ID) {
    SendOwedStop();
    return true;
  }
  if (id != PTZ_TIMER_ID || !timerRunning_) return false;
  if (repeating_ == PTZ_ZOOM_OUT || repeating_ == PTZ_ZOOM_IN) {
    if (!wheelActive_) {
      StopRepeating();  // the wheel has been still for a whole period
      return true;
    }
    wheelActive_ = false;
  }
  Send(repeating_);
  return true;
}

void PtzMouse::End() {
  if (timerRunning_) {
    // Closed while the camera moves: nothing else would ever stop it.
    timers_.Kill(window_, PTZ_TIMER_ID);
    timerRunning_ = false;
    stopOwed_ = true;
  }
  SendOwedStop();
  repeating_ = PTZ_STOP;
  wheelActive_ = false;
}
