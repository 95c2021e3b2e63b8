#include "depacketizer.h"

#include "live_channel.h"

#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

void DeliverUnit(DeliveryTarget& target, LIVE_CODEC kind, const std::uint8_t* data,
                 std::size_t length, std::uint32_t timestamp, bool toRecorder) {
  LIVE_FRAME& f = target.slot.frame;
  f.channel = static_cast<std::uint32_t>(target.channel);
  f.kind = kind;
  f.data = data;
  f.length = static_cast<std::uint32_t>(length);
  f.tick = platform::GetTickCount();
  f.timestamp = timestamp;
  f.arrivalTime = static_cast<std::uint32_t>(std::time(nullptr));
  timeval now{};
  gettimeofday(&now, nullptr);
  f.wallSeconds = static_cast<std::uint32_t>(now.tv_sec);
  f.wallMicroseconds = static_cast<std::uint32_t>(now.tv_usec);
  target.slot.lastReceiveTime = f.arrivalTime;  // the no-data rule counts delivered units
  if (toRecorder && target.recorder) target.recorder->OnFrame(&f);
  if (_IStreamReceiver* receiver = target.slot.receiver.load()) receiver->OnFrame(&f);
}

bool KeepWithinBound(FRAME_ASSEMBLY& assembly) {
  if (assembly.bytes.size() <= kMaxFrameBytes) return true;
  assembly.bytes.clear();
  assembly.inProgress = 0;
  return false;
}

void CountPicture(LiveChannel& slot, std::size_t bytes) {
  slot.frameCounter.fetch_add(1);
  slot.byteCounter.fetch_add(static_cast<std::uint32_t>(bytes));
}
