// Session manager: construction, threads, slot table, closing and the notifications.
#include "manager/session_manager.h"

#include "manager/completion_engine.h"
#include "manager/connect_thread.h"
#include "manager/live_channel.h"
#include "log/log.h"
#include "manager/port_counter.h"
#include "manager/rtcp_reports.h"
#include "manager/supervision.h"
#include "manager/talkback.h"
#include "manager/write_queue.h"

#include "platform/clock.h"
#include "platform/messages.h"

#include <sys/socket.h>
#include <netinet/in.h>

#include <cstdlib>
#include <exception>
#include <ctime>

SessionManager::SessionManager() {
  portCounter_ = std::make_unique<PortCounter>();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  CreateLogDirectory();
  WriteLog("Vantrel 시작");
}

SessionManager::~SessionManager() {
  Destroy();
  WriteLog("Vantrel 종료");
  CloseLog();
}

LiveChannel* SessionManager::Slot(unsigned long channel) {
  if (!channels_ || channel >= channelCount_) return nullptr;
  return &channels_[channel];
}

int SessionManager::Initialize(unsigned long channels, unsigned long threads) {
  if (running_) return 1;
  threadCount_ = threads != 0 ? threads : 2 * std::max(1u, std::thread::hardware_concurrency());
  channelCount_ = channels;
  channels_ = std::make_unique<LiveChannel[]>(channels);
  {
    vantrel::MutexLock lock(managerLock_);
    supervision_ = std::make_unique<CSupervision>(channels_.get(), channels, managerLock_,
                                                  [this](LiveChannel& slot) {
                                                    RequestCloseSocket(slot);
                                                  });
  }
  engine_ = std::make_unique<CompletionEngine>(static_cast<int>(threadCount_));

  completionThreads_.reserve(threadCount_);
  for (unsigned long i = 0; i < threadCount_; ++i) {
    completionThreads_.emplace_back([this, i] { CompletionThreadBody(i); });
  }
  running_ = 1;

  connectThread_ = std::make_unique<ConnectThread>();
  {
    vantrel::MutexLock lock(managerLock_);
    supervision_->Start();
  }
  return 1;
}

void SessionManager::CompletionThreadBody(std::size_t index) {
  // A handler that throws must not end the thread: the slot it served is already dealt with by
  // the handler's own catch, anything else is dropped.
  for (;;) {
    try {
      engine_->At(index).run();
      return;
    } catch (const std::exception& e) {
      WriteLog("completion thread %zu: a handler threw (%s); the thread goes on", index, e.what());
    } catch (...) {
      WriteLog("completion thread %zu: a handler threw; the thread goes on", index);
    }
  }
}

void SessionManager::CancelConnects() {
  for (unsigned long i = 0; i < channelCount_; ++i) {
    LiveChannel& slot = channels_[i];
    vantrel::MutexLock lock(slot.stateMutex);
    ++slot.connectGeneration;
    slot.connectsClosed = true;
    slot.connector.reset();  // its watcher lives on the io_context, which must outlive it
    if (slot.lookup) slot.lookup->Cancel();
    const int fd = slot.connectingSocket;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
}

bool SessionManager::EnterCall() {
  vantrel::MutexLock lock(callersMutex_);
  if (!running_) return false;
  ++callers_;
  return true;
}

void SessionManager::LeaveCall() {
  vantrel::MutexLock lock(callersMutex_);
  if (--callers_ == 0) callersLeft_.notify_all();
}

void SessionManager::Destroy() {
  {
    // From here no connect is admitted (Connect, AsyncConnector::Start and ActivateSession check
    // this), and every connect under way is cancelled, whichever step it is at.
    vantrel::MutexLock lock(callersMutex_);
    if (!running_) return;
    running_ = 0;
  }
  CancelConnects();

  // The connect thread first: a connect sequence it is running ends quickly on its shut-down
  // socket and cannot activate the slot any more. Then the supervision, which posts to the
  // slots' strands.
  connectThread_->Stop();
  CSupervision* supervision = nullptr;
  {
    vantrel::MutexLock lock(managerLock_);
    supervision = supervision_.get();
  }
  // Outside the manager lock: a pass in progress holds it until it ends.
  if (supervision) supervision->Stop();

  // The connects on callers' threads end quickly now that they are cancelled; they may still
  // need a completion thread (to close a session they replace), so these run until then.
  {
    vantrel::MutexLock lock(callersMutex_);
    while (callers_ != 0) callersLeft_.wait(lock);
  }

  // Then the completion threads: once they are joined no handler can run, so closing the slots
  // below races with nothing.
  engine_->Stop();
  for (auto& t : completionThreads_) t.join();
  completionThreads_.clear();

  for (unsigned long i = 0; i < channelCount_; ++i) Close(i);
  // Anything a caller's own thread still started is dropped before the io_context goes.
  CancelConnects();

  // Destroying the io_context destroys the receives that never completed, and with them the
  // last references to the socket entries.
  engine_.reset();
  // Only now: a connect's end that completed meanwhile posted to it (and was dropped).
  connectThread_.reset();
  vantrel::MutexLock lock(managerLock_);
  supervision_.reset();
  channels_.reset();
}

void SessionManager::CheckSession(long& lastCheck) {
  CSupervision* supervision = nullptr;
  {
    vantrel::MutexLock lock(managerLock_);
    supervision = supervision_.get();
  }
  if (supervision) supervision->Pass(lastCheck);
}

int SessionManager::GetVideoInfo(unsigned long channel, unsigned short* frames, unsigned long* bytes) {
  if (!running_ || channel >= channelCount_) return 0;
  vantrel::MutexLock lock(managerLock_);
  if (!supervision_) return 0;
  supervision_->Figures(channel, frames, bytes);
  return 1;
}

std::string SessionManager::GetLastConnectError(unsigned long channel) {
  LiveChannel* slot = Slot(channel);
  if (!slot) return "channel out of range";
  vantrel::MutexLock lock(slot->lock);
  return slot->lastConnectError;
}

std::vector<LiveDropCount> SessionManager::GetDropCounts(unsigned long channel) {
  std::vector<LiveDropCount> counts;
  LiveChannel* slot = Slot(channel);
  if (!slot) return counts;
  vantrel::MutexLock lock(slot->lock);
  for (const DropCounts::Entry& e : slot->receive.drops.Entries()) {
    counts.push_back({e.kind, e.reason, e.count});
  }
  return counts;
}

LiveReception SessionManager::GetReception(unsigned long channel) {
  LiveReception figures;
  LiveChannel* slot = Slot(channel);
  if (!slot) return figures;
  vantrel::MutexLock lock(slot->lock);
  if (const RtcpReceiver* rtcp = slot->receive.rtcp.get()) {
    figures.received = rtcp->Received();
    figures.lost = rtcp->Lost();
    figures.jitter = rtcp->Jitter();
    figures.reports = rtcp->Reports();
  }
  if (slot->active) figures.method = slot->playingMethod.load();
  if (const ReorderBuffer* reorder = slot->receive.reorder.get()) {
    figures.late = reorder->Late();
    figures.duplicates = reorder->Duplicates();
  }
  return figures;
}

int SessionManager::InitializeSendAudio(unsigned long channel, unsigned short bitsPerSample) {
  LiveChannel* slot = Slot(channel);
  return slot ? CTalkBack::Initialize(*slot, bitsPerSample) : 0;
}

void SessionManager::SendAudio(unsigned long channel, char* data, unsigned long length) {
  if (LiveChannel* slot = Slot(channel)) CTalkBack::Send(*slot, data, length);
}

int SessionManager::PostMsg(unsigned long channel, platform::UINT message, platform::WPARAM wParam,
                      platform::LPARAM lParam) {
  LiveChannel* slot = Slot(channel);
  if (!slot) return 0;
  if (platform::HWND window = slot->links.notifyWindow.load()) {
    return platform::PostMessage(window, message, wParam, lParam);
  }
  return platform::PostThreadMessage(slot->links.notifyThread.load(), message, wParam, lParam);
}

void SessionManager::RequestCloseSocket(LiveChannel& slot) {
  std::shared_ptr<LiveSocket> entry;
  {
    vantrel::MutexLock lock(slot.lock);
    entry = slot.links.rtspEntry;
  }
  if (!entry) return;
  // The socket belongs to the slot's strand: closing it there makes its outstanding receive
  // complete with an error, and that completion closes the slot. An interleaved session's BYE
  // goes on the connection just before.
  LiveChannel* const target = &slot;
  boost::asio::post(entry->strand, [target, entry] {
    {
      vantrel::MutexLock lock(target->lock);
      if (target->links.rtspEntry == entry) SendBye(*target);
    }
    entry->CloseSocket();
  });
}

void SessionManager::Disconnect(unsigned long channel) {
  LiveChannel* slot = Slot(channel);
  if (!slot) return;
  slot->closeReason = LIVE_CLOSE_REQUESTED;
  {
    // Every connect of the slot that began before this is cancelled: an asynchronous connect
    // still waiting is dropped, any later step of one already under way sees the new
    // generation, and one in the connect sequence is aborted below through its socket.
    vantrel::MutexLock lock(slot->stateMutex);
    ++slot->connectGeneration;
    slot->connector.reset();
    if (slot->lookup) slot->lookup->Cancel();  // a connect waiting for its name lookup ends
  }
  if (slot->active) {
    if (!running_) {
      Close(channel);
      return;
    }
    RequestCloseSocket(*slot);
    vantrel::MutexLock lock(slot->stateMutex);
    while (slot->active != 0) slot->stateChanged.wait(lock);
    return;
  }
  // Aborts a connect still waiting or exchanging requests: the connect path sees its socket fail
  // and closes it itself, so the descriptor is never closed twice.
  vantrel::MutexLock lock(slot->stateMutex);
  const int fd = slot->connectingSocket;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Socket entries are freed with their last pending receive.
int SessionManager::Close(unsigned long channel) {
  if (channel >= channelCount_) return 0;
  try {
    vantrel::MutexLock managerLock(managerLock_);
    LiveChannel* slot = Slot(channel);
    if (!slot) return 0;
    vantrel::MutexLock slotLock(slot->lock);
    if (!slot->active) return 0;

    // The receiver goes first: no frame is delivered from here on. Completions hold the slot
    // lock while they deliver, so none is running now.
    slot->links.receiver = nullptr;
    SendBye(*slot);
    // Releases a talk-back caller held back by a slow connection.
    if (slot->links.writeQueue) slot->links.writeQueue->Close();
    LiveChannel::Links& links = slot->links;
    for (auto* entry : {&links.rtspEntry, &links.secondEntry, &links.thirdEntry}) {
      if (!*entry) continue;
      (*entry)->closed = true;
      if ((*entry)->multicastGroup != 0 && (*entry)->udp) {
        ip_mreq request{};
        request.imr_multiaddr.s_addr = (*entry)->multicastGroup;
        request.imr_interface.s_addr = (*entry)->multicastInterface;
        setsockopt((*entry)->nativeHandle(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &request,
                   sizeof request);
      }
      (*entry)->CloseSocket();
    }

    // The slot is free before the caller hears of it, so a reconnect started from the
    // notification finds it free; Disconnect's waiter is woken only after the post.
    const platform::HWND window = slot->links.notifyWindow.load();
    const platform::DWORD thread = slot->links.notifyThread.load();
    const int reason = slot->closeReason.load();
    if (supervision_) supervision_->ClearFigures(channel);
    {
      vantrel::MutexLock state(slot->stateMutex);
      slot->ResetSession();
      // An active slot always holds its RTSP session, so every closed session is reported.
      if (window) {
        platform::PostMessage(window, LIVE_MSG_CLOSED, channel, reason);
      } else {
        platform::PostThreadMessage(thread, LIVE_MSG_CLOSED, channel, reason);
      }
    }
    slot->stateChanged.notify_all();
  } catch (const std::exception& e) {
    // Locks are released by their guards; the slot stays as far as it got.
    WriteLog("[ch:%02lu] closing the slot failed: %s", channel, e.what());
  } catch (...) {
    WriteLog("[ch:%02lu] closing the slot failed", channel);
  }
  return 1;
}
