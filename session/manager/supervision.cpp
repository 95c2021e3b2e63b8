/*
 * Runs a check of every playing slot once a second on its own thread: Run calls Pass, which holds
 * the manager lock over all slots while Supervise publishes the counters of the second before,
 * sends due keep-alives and receiver reports, and requests a close when nothing arrived for 10
 * seconds. Figures and ClearFigures read and zero the published arrays under figuresMutex_.
 */
#include "manager/supervision.h"
#include "manager/rtcp_reports.h"

#include "log/log.h"
#include "rtsp/rtsp_client.h"

#include "platform/clock.h"

#include <chrono>

CSupervision::CSupervision(LiveChannel* slots, unsigned long count,
                           vantrel::RecursiveMutex& managerLock, CloseRequest requestClose)
    : slots_(slots), count_(count), managerLock_(managerLock),
      requestClose_(std::move(requestClose)) {
  vantrel::MutexLock lock(figuresMutex_);
  framesPerSecond_ = std::make_unique<std::uint16_t[]>(count);
  bytesPerSecond_ = std::make_unique<std::uint32_t[]>(count);
}

CSupervision::~CSupervision() { Stop(); }

void CSupervision::Start() {
  thread_ = std::thread([this] { Run(); });
}

void CSupervision::Stop() {
  {
    vantrel::MutexLock lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A second Stop, as from the destructor, finds the thread joined and only sets the flag again.
  if (thread_.joinable()) thread_.join();
}

void CSupervision::Run() {
  long lastCheck = static_cast<long>(platform::UnixSeconds());
  vantrel::MutexLock lock(wakeMutex_);
  const auto passEvery = std::chrono::seconds(1);
  while (!stopping_) {
    // The wake mutex is released during the pass, so a Stop meanwhile is seen before the wait.
    lock.unlock();
    Pass(lastCheck);
    lock.lock();
    const auto next = std::chrono::steady_clock::now() + passEvery;
    // Only a timeout ends the wait; a notify or spurious wake loops back unless stopping_ is set.
    while (!stopping_ && wake_.wait_until(lock, next) == std::cv_status::no_timeout) {
    }
  }
}

void CSupervision::Pass(long& lastCheck) {
  {
    vantrel::MutexLock lock(managerLock_);
    for (unsigned long i = 0; i < count_; ++i) {
      if (slots_[i].active) Supervise(i, slots_[i], lastCheck);
    }
  }
  lastCheck = static_cast<long>(platform::UnixSeconds());
}

void CSupervision::Supervise(unsigned long i, LiveChannel& slot, long lastCheck) {
  // exchange reads and resets in one step, so a unit counted meanwhile goes to the next second.
  const std::uint16_t frames = slot.figures.frameCounter.exchange(0);
  const std::uint32_t bytes = slot.figures.byteCounter.exchange(0);
  {
    vantrel::MutexLock lock(figuresMutex_);
    framesPerSecond_[i] = frames;
    bytesPerSecond_[i] = bytes;
  }
  if (bytes > 512000) WriteLog("[%02lu] 500K가 트래픽 넘는다 - %u", i, bytes);

  // Keep-alive: every 32 passes, or sooner when the server announced a shorter session timeout
  // (KeepAlivePasses); sent without waiting, the reply comes back on the receive path.
  CRTSPClient* client = slot.links.rtspClient.get();
  const int noted = slot.supervision.keepAliveCounter++;
  // noted is the count before the increment: with keepAlivePasses 32, from 0 it reaches 31 > 30 on
  // the 32nd pass.
  if (client && noted > slot.supervision.keepAlivePasses - 2) {
    client->Options();
    slot.supervision.keepAliveCounter = 0;
  }

  if (++slot.supervision.rtcpCounter >= kRtcpReportSeconds) {
    slot.supervision.rtcpCounter = 0;
    SendReceiverReport(slot);
  }

  // Unanswered keep-alive: only reported.
  if (client && client->GetState() == RTSP_OPTIONS) {
    const int unanswered = slot.supervision.unansweredOptions++;
    // Logs on the 11th, 21st, 31st... consecutive pass in the OPTIONS state.
    if (unanswered > 9 && slot.supervision.unansweredOptions % 10 == 1) {
      WriteLog("[%02lu] 10초 * %d 만큼 RTSP OPTION응답이 없음...", i,
               slot.supervision.unansweredOptions);
    }
  } else {
    slot.supervision.unansweredOptions = 0;
  }

  // No data: the last delivered unit is compared with the previous pass's time.
  const std::uint32_t limit = static_cast<std::uint32_t>(lastCheck) - 10u;
  // With lastCheck 1000 the limit is 990: a last receive at 985 closes the slot, one at 990 does
  // not.
  if (slot.figures.lastReceiveTime.load() < limit) {
    WriteLog("[%02lu] 10초 이상 데이터가 아무것도 없음", i);
    slot.closeReason = LIVE_CLOSE_TIMEOUT;
    requestClose_(slot);
  }
}

void CSupervision::Figures(unsigned long channel, unsigned short* frames, unsigned long* bytes) {
  vantrel::MutexLock lock(figuresMutex_);
  if (frames) *frames = framesPerSecond_[channel];
  if (bytes) *bytes = bytesPerSecond_[channel];
}

void CSupervision::ClearFigures(unsigned long channel) {
  vantrel::MutexLock lock(figuresMutex_);
  framesPerSecond_[channel] = 0;
  bytesPerSecond_[channel] = 0;
}
