// The completion side of the manager: socket entries handed to the completion threads, one
// outstanding receive per socket, and the dispatch of what arrives by the socket's type.
#include "vantrel/vantrel.h"

#include "completion_engine.h"
#include "live_channel.h"
#include "log.h"

#include "platform/clock.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

namespace asio = boost::asio;

namespace {

constexpr std::size_t kDatagramBuffer = 1500;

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

}  // namespace

int CVantrel::ActivateSlot(unsigned long channel, int tcpFd, int postFd, int rtpFd, int rtcpFd,
                           LIVE_CONNECTION_METHOD method, _IStreamReceiver* receiver,
                           platform::HWND window) {
  LiveChannel* slot = Slot(channel);
  if (!slot || !engine_ || tcpFd < 0) return 0;
  auto& io = engine_->io;
  SlotStrand strand = asio::make_strand(io);
  const std::size_t tcpBuffer = recvBufferSize_;
  const bool interleaved = method == LIVE_METHOD_TCP || method == LIVE_METHOD_HTTP;

  auto rtsp = MakeTcpEntry(io, strand, channel,
                           interleaved ? LIVE_SOCKET_INTERLEAVED : LIVE_SOCKET_RTSP, tcpFd,
                           tcpBuffer);
  std::shared_ptr<LiveSocket> second, third;
  if (method == LIVE_METHOD_HTTP && postFd >= 0) {
    second = MakeTcpEntry(io, strand, channel, LIVE_SOCKET_TUNNEL_POST, postFd, 2 * tcpBuffer);
  } else if (!interleaved && rtpFd >= 0 && rtcpFd >= 0) {
    second = MakeUdpEntry(io, strand, channel, LIVE_SOCKET_RTP, rtpFd);
    third = MakeUdpEntry(io, strand, channel, LIVE_SOCKET_RTCP, rtcpFd);
  }
  if (!rtsp) return 0;

  {
    std::lock_guard lock(slot->lock);
    slot->videoAssembly = std::make_unique<FRAME_ASSEMBLY>();
    slot->videoAssembly->bytes.reserve(16000);
    slot->audioAssembly = std::make_unique<FRAME_ASSEMBLY>();
    slot->audioAssembly->bytes.reserve(1300);
    slot->rtspEntry = rtsp;
    slot->secondEntry = second;
    slot->thirdEntry = third;
    slot->socketCount = 1 + (second ? 1 : 0) + (third ? 1 : 0);
    slot->receiver = receiver;
    slot->notifyWindow = window;
    // Everything the supervision pass reads is in place before the slot becomes active.
    slot->lastReceiveTime = platform::UnixSeconds();
    slot->lastConnectError.clear();
    slot->active = 1;
  }
  // Told before the first receive is armed, so that a session the server ends at once is
  // still reported as connected before it is reported as closed.
  PostMsg(channel, LIVE_MSG_CONNECT, channel, 0);
  if (third) ArmReceive(third);
  if (second) ArmReceive(second);
  ArmReceive(rtsp);
  WriteLog("[%02lu] 정상연결 method: %d", channel, static_cast<int>(method));
  return 1;
}

void CVantrel::ArmReceive(const std::shared_ptr<LiveSocket>& entry) {
  auto handler = asio::bind_executor(
      entry->strand, [this, entry](const boost::system::error_code& ec, std::size_t bytes) {
        OnReceive(entry, ec.value(), bytes);
      });
  if (entry->tcp) {
    entry->tcp->async_receive(asio::buffer(entry->buffer), std::move(handler));
  } else if (entry->udp) {
    entry->udp->async_receive(asio::buffer(entry->buffer), std::move(handler));
  }
}

void CVantrel::OnReceive(const std::shared_ptr<LiveSocket>& entry, int error, std::size_t bytes) {
  // A completion after Close belongs to a session that is gone: dropping the reference frees
  // the entry when it is the last.
  if (entry->closed) return;
  const unsigned long channel = entry->channel;
  LiveChannel* slot = Slot(channel);
  if (!slot) return;

  // A datagram may be empty; only a stream reports the peer's close with zero bytes.
  if (error != 0 || (bytes == 0 && entry->tcp)) {
    WriteLog("[ch:%02lu] 연결해제 (type: %u, errlr: %d)", channel,
             static_cast<unsigned>(entry->type), error);
    Close(channel, 1);
    return;
  }

  int result = 0;
  {
    std::lock_guard lock(slot->lock);
    if (entry->closed) return;
    try {
      result = Dispatch(*slot, *entry, bytes);
    } catch (...) {
      result = 0;  // the unit being handled is dropped; the session goes on
    }
  }
  if (result < 0) {
    slot->closeReason = LIVE_CLOSE_ERROR;
    Close(channel, 1);
    return;
  }
  ArmReceive(entry);
}

int CVantrel::Dispatch(LiveChannel& slot, LiveSocket& entry, std::size_t bytes) {
  switch (entry.type) {
    case LIVE_SOCKET_RTSP:
      slot.lastReceiveTime = platform::UnixSeconds();
      return ReceiveRTSP(slot, entry.buffer.data(), bytes);
    case LIVE_SOCKET_RTP:
      slot.lastReceiveTime = platform::UnixSeconds();
      return 0;
    case LIVE_SOCKET_INTERLEAVED:
      slot.lastReceiveTime = platform::UnixSeconds();
      return 0;
    case LIVE_SOCKET_RTCP:
    case LIVE_SOCKET_TUNNEL_POST:
      return 0;
  }
  return 0;
}

int CVantrel::ReceiveRTSP(LiveChannel&, const unsigned char*, std::size_t) { return 0; }
