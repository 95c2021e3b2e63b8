// The completion side of the manager: socket entries handed to the completion threads, one
// outstanding receive per socket, and the dispatch of what arrives by the socket's type.
#include "manager/session_manager.h"

#include "manager/completion_engine.h"
#include "manager/connect_sequence.h"
#include "manager/frame_delivery.h"
#include "manager/live_channel.h"
#include "manager/rtcp_reports.h"
#include "log/log.h"
#include "manager/write_queue.h"
#include "rtsp/rtsp_client.h"

#include "platform/clock.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <exception>

namespace asio = boost::asio;

namespace {

// Any UDP datagram fits (jumbo frames, cameras that ignore the path MTU and let the sender's
// stack fragment): a shorter buffer would silently cut the packet. Allocated once per socket.
constexpr std::size_t kDatagramBuffer = 65536;
// The reorder buffer's slots are reserved for packets of a path MTU; a larger packet grows its
// slot once.
constexpr std::size_t kReorderSlotBytes = 2048;

std::shared_ptr<LiveSocket> MakeTcpEntry(asio::io_context& io, const SlotStrand& strand,
                                         unsigned long channel, LiveSocketType type, int fd,
                                         std::size_t bufferSize) {
  auto entry = std::make_shared<LiveSocket>(strand, type, channel, bufferSize);
  entry->tcp = std::make_unique<asio::ip::tcp::socket>(io);
  boost::system::error_code ec;
  entry->tcp->assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) return nullptr;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) entry->peer = peer;
  return entry;
}

std::shared_ptr<LiveSocket> MakeUdpEntry(asio::io_context& io, const SlotStrand& strand,
                                         unsigned long channel, LiveSocketType type, int fd) {
  auto entry = std::make_shared<LiveSocket>(strand, type, channel, kDatagramBuffer);
  entry->udp = std::make_unique<asio::ip::udp::socket>(io);
  boost::system::error_code ec;
  entry->udp->assign(asio::ip::udp::v4(), fd, ec);
  if (ec) return nullptr;
  return entry;
}

// A failed request write marks the session as ended in error (the supervision closes it); a
// failed talk-back write only ends talk-back, until it is initialised again.
std::shared_ptr<SlotWriteQueue> MakeWriteQueue(LiveChannel& slot,
                                               const std::shared_ptr<LiveSocket>& target) {
  LiveChannel* s = &slot;
  const unsigned long channel = target->channel;
  return std::make_shared<SlotWriteQueue>(
      target, [s, channel](WriteKind kind, const boost::system::error_code& ec) {
        if (kind == WriteKind::kTalkBack) {
          s->talkBackEnabled = 0;
          WriteLog("[ch:%02lu] RTP(TCP) Send Audio error: %d (%s: %s)", channel, ec.value(),
                   ec.category().name(), ec.message().c_str());
        } else {
          WriteLog("[ch:%02lu] RTP Send disconnect error: %d (%s: %s)", channel, ec.value(),
                   ec.category().name(), ec.message().c_str());
        }
        s->closeReason = LIVE_CLOSE_ERROR;
      });
}

}  // namespace

// Sends the session's requests once it plays (keep-alives), without blocking the caller: the
// bytes are copied into the slot's write queue, which writes them on the slot's strand between
// talk-back packets. Requests travel on the tunnel POST connection when there is one, else on
// the RTSP connection.
class SlotRequestSender final : public IRtspAsyncSender {
 public:
  explicit SlotRequestSender(std::weak_ptr<SlotWriteQueue> queue) : queue_(std::move(queue)) {}

  // One request at a time: while the previous one is still queued (a server that stops
  // reading), a new one is refused and the client marks itself broken, instead of copies
  // piling up.
  bool SendAsync(const char* data, std::size_t length) override {
    auto queue = queue_.lock();
    return queue && queue->Push(std::string(data, length), WriteKind::kRequest);
  }

 private:
  std::weak_ptr<SlotWriteQueue> queue_;
};

namespace {

// The socket entries of a session being activated.
struct SessionEntries {
  std::shared_ptr<LiveSocket> rtsp;
  std::shared_ptr<LiveSocket> second;  // UDP: RTP socket; HTTP: tunnel POST connection
  std::shared_ptr<LiveSocket> third;   // UDP: RTCP socket

  // On refusal the descriptors stay the caller's: the entries that were made give theirs back.
  void GiveBack() {
    for (auto* e : {&rtsp, &second, &third}) {
      boost::system::error_code ignored;
      if (*e && (*e)->tcp) (*e)->tcp->release(ignored);
      if (*e && (*e)->udp) (*e)->udp->release(ignored);
    }
  }
};

// The entries of the session's sockets on the slot's io_context; false when one could not be
// made.
bool MakeEntries(asio::io_context& io, unsigned long channel, const SessionHandOver& h,
                 std::size_t tcpBuffer, SessionEntries& e) {
  const SlotStrand strand = io.get_executor();
  const bool interleaved = h.method == LIVE_METHOD_TCP || h.method == LIVE_METHOD_HTTP;
  if (h.tls) {
    // RTSPS: the TLS connection made on this io_context during the connect.
    e.rtsp = std::make_shared<LiveSocket>(strand, LIVE_SOCKET_INTERLEAVED, channel, tcpBuffer);
    e.rtsp->tls = h.tls;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(h.tcpFd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) e.rtsp->peer = peer;
  } else {
    e.rtsp = MakeTcpEntry(io, strand, channel,
                          interleaved ? LIVE_SOCKET_INTERLEAVED : LIVE_SOCKET_RTSP, h.tcpFd,
                          tcpBuffer);
  }
  bool complete = e.rtsp != nullptr;
  if (h.method == LIVE_METHOD_HTTP && h.postFd >= 0) {
    e.second = MakeTcpEntry(io, strand, channel, LIVE_SOCKET_TUNNEL_POST, h.postFd, 2 * tcpBuffer);
    complete = complete && e.second;
  } else if (!interleaved && h.udp.rtpFd >= 0 && h.udp.rtcpFd >= 0) {
    e.second = MakeUdpEntry(io, strand, channel, LIVE_SOCKET_RTP, h.udp.rtpFd);
    e.third = MakeUdpEntry(io, strand, channel, LIVE_SOCKET_RTCP, h.udp.rtcpFd);
    if (e.second) e.second->reorderTimer = std::make_unique<asio::steady_timer>(io);
    complete = complete && e.second && e.third;
    for (auto* entry : {&e.second, &e.third}) {
      if (*entry) {
        (*entry)->multicastGroup = h.udp.group;
        (*entry)->multicastInterface = h.udp.interface;
      }
    }
  }
  return complete;
}

// Everything the slot's session needs, in place before the slot becomes active: links, receive
// state and depacketisers prepared from the description, talk-back numbering, the no-data clock.
void InstallSession(LiveChannel& slot, unsigned long channel, const SessionHandOver& h,
                    const SessionEntries& e) REQUIRES(slot.lock) {
  const bool interleaved = h.method == LIVE_METHOD_TCP || h.method == LIVE_METHOD_HTTP;
  // Interleaved sessions get their media here too; UDP sessions only RTSP messages.
  slot.receive.tcpStream = std::make_unique<std::string>();
  slot.receive.tcpStream->reserve(interleaved ? 16000 : 2048);
  slot.links.rtspEntry = e.rtsp;
  slot.links.secondEntry = e.second;
  slot.links.thirdEntry = e.third;
  slot.links.writeQueue =
      MakeWriteQueue(slot, h.method == LIVE_METHOD_HTTP && e.second ? e.second : e.rtsp);
  slot.links.rtspClient = h.client;
  if (h.client) {
    slot.links.requestSender = std::make_shared<SlotRequestSender>(slot.links.writeQueue);
    h.client->SetAsyncSender(slot.links.requestSender.get());
    slot.supervision.keepAlivePasses = h.client->KeepAlivePasses();
    PrepareH264FromDescription(slot, h.client->GetDescription());
    PrepareH265FromDescription(slot, h.client->GetDescription());
    LogUnplayableAudio(channel, h.client->GetDescription());
    PrepareMpeg4FromDescription(slot, h.client->GetDescription());
  }
  slot.links.receiver = h.receiver;
  slot.links.notifyWindow = h.window;
  slot.receive.selectedMedia = h.selectedMedia;
  slot.receive.videoSsrc = h.videoSsrc;
  slot.receive.audioSsrc = h.audioSsrc;
  slot.receive.videoSsrcLearn = h.videoSsrcLearn;
  slot.receive.audioSsrcLearn = h.audioSsrcLearn;
  slot.receive.videoSequence = h.videoSequence;
  slot.talkBack.sequence = h.talkBackSequence;
  slot.talkBack.destination = h.talkBackDestination;
  if (h.client) PrepareRtcp(slot, h.client->GetDescription(), h.method);
  // UDP video may come out of order; interleaved packets come as the server sent them.
  if (!interleaved && e.second) slot.receive.reorder = std::make_unique<ReorderBuffer>(kReorderSlotBytes);
  // Everything the supervision pass reads is in place before the slot becomes active.
  slot.figures.lastReceiveTime = platform::UnixSeconds();
  slot.lastConnectError.clear();
  slot.playingMethod = static_cast<int>(h.method);
}

}  // namespace

int SessionManager::ActivateSession(unsigned long channel, SessionHandOver& h) {
  LiveChannel* slot = Slot(channel);
  if (!slot || !engine_ || h.tcpFd < 0) return 0;
  SessionEntries entries;
  if (!MakeEntries(engine_->ForSlot(channel), channel, h, recvBufferSize_, entries) || !running_) {
    entries.GiveBack();
    return 0;
  }

  // The slot lock is held until the receives are armed, so Close (Destroy's included) sees
  // either a slot that is not active or one whose every entry it can close.
  vantrel::MutexLock lock(slot->lock);
  InstallSession(*slot, channel, h, entries);
  {
    // Becoming active and Disconnect's raise of the generation are ordered by this mutex:
    // either Disconnect sees an active slot and closes it, or the connect sees the raise here.
    // Destroy stops admitting before it tears the threads down.
    vantrel::MutexLock state(slot->stateMutex);
    const bool admitted = running_ && slot->IsCurrentConnect(h.generation);
    if (!admitted) {
      entries.GiveBack();
      slot->ResetSession();
      return 0;
    }
    slot->active = 1;
  }
  h.tcpFd = -1;
  h.postFd = -1;
  h.udp = UdpPair{};
  // Told before the first receive is armed, so that a session the server ends at once is
  // still reported as connected before it is reported as closed.
  PostMsg(channel, LIVE_MSG_CONNECT, channel, 0);
  if (entries.third) ArmReceive(entries.third);
  if (entries.second) ArmReceive(entries.second);
  if (entries.rtsp->tls) {
    // The TLS stream is used only from its thread: the write queue may already be writing.
    auto entry = entries.rtsp;
    asio::post(entry->strand, [this, entry] { ArmReceive(entry); });
  } else {
    ArmReceive(entries.rtsp);
  }
  WriteLog("[%02lu] 정상연결 method: %d", channel, static_cast<int>(h.method));
  return 1;
}

void SessionManager::ArmReceive(const std::shared_ptr<LiveSocket>& entry) {
  auto handler = asio::bind_executor(
      entry->strand, [this, entry](const boost::system::error_code& ec, std::size_t bytes) {
        OnReceive(entry, ec, bytes);
      });
  if (entry->tcp) {
    entry->tcp->async_receive(asio::buffer(entry->buffer), std::move(handler));
  } else if (entry->tls) {
    // On the slot's strand (from OnReceive, or posted by ActivateSession).
    if (entry->closed) return;
    entry->tls->stream().async_read_some(asio::buffer(entry->buffer), std::move(handler));
  } else if (entry->udp) {
    entry->udp->async_receive(asio::buffer(entry->buffer), std::move(handler));
  }
}

void SessionManager::OnReceive(const std::shared_ptr<LiveSocket>& entry,
                               const boost::system::error_code& error, std::size_t bytes) {
  // A completion after Close belongs to a session that is gone: dropping the reference frees
  // the entry when it is the last.
  if (entry->closed) return;
  const unsigned long channel = entry->channel;
  LiveChannel* slot = Slot(channel);
  if (!slot) return;

  // A datagram may be empty; only a stream reports the peer's close with zero bytes.
  if (error || (bytes == 0 && entry->isStream())) {
    // The category keeps apart a system error from Asio's own ("misc" 2 is the peer's close).
    WriteLog("[ch:%02lu] 연결해제 (type: %u, errlr: %d, %s: %s)", channel,
             static_cast<unsigned>(entry->type), error.value(), error.category().name(),
             error.message().c_str());
    Close(channel);
    return;
  }

  int result = 0;
  {
    vantrel::MutexLock lock(slot->lock);
    if (entry->closed) return;
    try {
      result = Dispatch(*slot, *entry, bytes);
    } catch (const std::exception& e) {
      result = 0;  // the unit being handled is dropped; the session goes on
      WriteLog("[ch:%02lu] received bytes dropped: %s", channel, e.what());
    } catch (...) {
      result = 0;
      WriteLog("[ch:%02lu] received bytes dropped: unknown exception", channel);
    }
  }
  if (result < 0) {
    slot->closeReason = LIVE_CLOSE_ERROR;
    Close(channel);
    return;
  }
  ArmReceive(entry);
}

// The no-data rule's time is refreshed only when a unit is delivered (DeliverUnit), never on a
// read: a camera whose encoder stalled but still sends sender reports or keep-alive replies must
// time out so that the caller reconnects.
int SessionManager::Dispatch(LiveChannel& slot, LiveSocket& entry, std::size_t bytes) {
  switch (entry.type) {
    case LIVE_SOCKET_RTSP:
      return ReceiveRTSP(slot, entry.buffer.data(), bytes);
    case LIVE_SOCKET_RTP:
      return ReceiveRTP(slot, entry.buffer.data(), bytes);
    case LIVE_SOCKET_INTERLEAVED:
      return ReceiveRTPTCP(slot, entry.buffer.data(), bytes);
    case LIVE_SOCKET_RTCP:
      NoteRtcpFromServer(slot, {entry.buffer.data(), bytes});
      return 0;
    case LIVE_SOCKET_TUNNEL_POST:
      return 0;
  }
  return 0;
}

// The RTSP connection of a UDP session carries the replies to keep-alives (and whatever the
// server sends on its own): read as the interleaved stream is, so that a reply split across
// reads or carrying a body is read whole and a renewed Digest nonce is taken up.
int SessionManager::ReceiveRTSP(LiveChannel& slot, const unsigned char* data, std::size_t length) {
  return ReceiveRTPTCP(slot, data, length);
}
