// The supervision pass: once a second, per-second statistics, keep-alive, and the no-data rule.
#include "manager/session_manager.h"

#include "manager/live_channel.h"
#include "log/log.h"
#include "rtsp/rtsp_client.h"

#include "platform/clock.h"

#include <chrono>

void SessionManager::_TimerThread() {
  long lastCheck = static_cast<long>(platform::UnixSeconds());
  vantrel::MutexLock lock(timerMutex_);
  while (running_) {
    lock.unlock();
    CheckSession(lastCheck);
    lock.lock();
    timerWake_.wait_for(lock, std::chrono::seconds(1), [this] { return !running_; });
  }
}

void SessionManager::CheckSession(long& lastCheck) {
  {
    vantrel::MutexLock lock(managerLock_);
    for (unsigned long i = 0; i < channelCount_; ++i) {
      LiveChannel* slot = Slot(i);
      if (!slot || !slot->active) continue;

      const std::uint16_t frames = slot->figures.frameCounter.exchange(0);
      const std::uint32_t bytes = slot->figures.byteCounter.exchange(0);
      framesPerSecond_[i] = frames;
      bytesPerSecond_[i] = bytes;
      if (bytes > 512000) WriteLog("[%02lu] 500K가 트래픽 넘는다 - %u", i, bytes);

      // Keep-alive: every 32 passes, or sooner when the server announced a shorter session
      // timeout (KeepAlivePasses); sent without waiting, the reply comes back on the
      // receive path.
      CRTSPClient* client = slot->links.rtspClient.get();
      const int noted = slot->supervision.keepAliveCounter++;
      if (client && noted > slot->supervision.keepAlivePasses - 2) {
        client->Options();
        slot->supervision.keepAliveCounter = 0;
      }

      // Unanswered keep-alive: only reported.
      if (client && client->GetState() == RTSP_OPTIONS) {
        const int unanswered = slot->supervision.unansweredOptions++;
        if (unanswered > 9 && slot->supervision.unansweredOptions % 10 == 1) {
          WriteLog("[%02lu] 10초 * %d 만큼 RTSP OPTION응답이 없음...", i,
                   slot->supervision.unansweredOptions);
        }
      } else {
        slot->supervision.unansweredOptions = 0;
      }

      // No data: the last receive is compared with the previous pass's time.
      const std::uint32_t limit = static_cast<std::uint32_t>(lastCheck) - 10u;
      if (slot->figures.lastReceiveTime.load() < limit) {
        WriteLog("[%02lu] 10초 이상 데이터가 아무것도 없음", i);
        slot->closeReason = LIVE_CLOSE_TIMEOUT;
        RequestCloseSocket(*slot);
      }
    }
  }
  lastCheck = static_cast<long>(platform::UnixSeconds());
}
