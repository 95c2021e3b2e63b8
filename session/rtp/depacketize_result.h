// What a payload depacketiser makes of one RTP packet.
#pragma once

enum class DepacketizeStatus {
  kUnit,      // a whole unit is ready (until the next packet is given)
  kNeedMore,  // taken; the unit is not complete yet
  kDropped,   // not used (reason says why); a unit in assembly may have been dropped with it
};

struct DepacketizeResult {
  DepacketizeStatus status = DepacketizeStatus::kNeedMore;
  const char* reason = nullptr;  // kDropped: a static text

  static DepacketizeResult Unit() { return {DepacketizeStatus::kUnit, nullptr}; }
  static DepacketizeResult NeedMore() { return {DepacketizeStatus::kNeedMore, nullptr}; }
  static DepacketizeResult Dropped(const char* why) { return {DepacketizeStatus::kDropped, why}; }
};
