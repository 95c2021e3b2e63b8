// One channel slot of the session manager and the socket entries of its session.
#pragma once

#include "vantrel/live_types.h"
#include "manager/drop_counts.h"
#include "manager/host_lookup.h"
#include "rtp/audio_depacketizer.h"
#include "rtp/h264_depacketizer.h"
#include "rtp/h265_depacketizer.h"
#include "rtp/jpeg_depacketizer.h"
#include "rtp/rtcp.h"
#include "rtp/mpeg4_depacketizer.h"
#include "rtp/reorder_buffer.h"
#include "tls/tls_connection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include "sync/mutex.h"
#include <string>
#include <vector>

class CRTSPClient;
class IRtspAsyncSender;
class SlotWriteQueue;
class AsyncConnector;

enum LiveSocketType : std::uint32_t {
  LIVE_SOCKET_RTSP = 1,         // RTSP replies (UDP method)
  LIVE_SOCKET_RTP = 2,          // RTP datagrams
  LIVE_SOCKET_RTCP = 3,         // RTCP datagrams, read and discarded
  LIVE_SOCKET_INTERLEAVED = 4,  // interleaved RTP and RTSP replies (TCP and HTTP methods)
  LIVE_SOCKET_TUNNEL_POST = 5,  // whatever the server sends on the tunnel POST connection
};

// The executor of the io_context a slot lives on. That context is run by one completion thread
// only, so everything posted or completed through it for the slot runs one at a time.
using SlotStrand = boost::asio::io_context::executor_type;

// One socket of a session. Every pending receive holds a reference, so the entry and its
// receive buffer outlive the slot's use of them until the last completion has run.
struct LiveSocket {
  LiveSocket(SlotStrand strand, LiveSocketType type, unsigned long channel, std::size_t bufferSize)
      : strand(std::move(strand)), type(type), channel(channel), buffer(bufferSize) {}

  int nativeHandle() const {
    if (tcp) return tcp->native_handle();
    if (udp) return udp->native_handle();
    if (tls) return tls->nativeHandle();
    return -1;
  }
  bool isOpen() const {
    return (tcp && tcp->is_open()) || (udp && udp->is_open()) ||
           (tls && tls->stream().lowest_layer().is_open());
  }
  // A connection (TCP or TLS), not a datagram socket.
  bool isStream() const { return tcp || tls; }
  void CloseSocket();  // on the strand, or with no completion thread running

  SlotStrand strand;  // all completions of one slot run through it, one at a time
  LiveSocketType type;
  unsigned long channel;
  sockaddr_in peer{};
  std::uint32_t multicastGroup = 0;      // network order; 0 for unicast
  std::uint32_t multicastInterface = 0;  // network order
  std::vector<unsigned char> buffer;     // the one receive buffer, re-armed after each read
  std::unique_ptr<boost::asio::ip::tcp::socket> tcp;
  std::unique_ptr<boost::asio::ip::udp::socket> udp;
  // UDP RTP socket: ends the wait of packets held for reordering when no further packet comes.
  // Armed, re-armed and its flag read under the slot lock.
  std::unique_ptr<boost::asio::steady_timer> reorderTimer;
  bool reorderTimerArmed = false;
  // RTSPS: the RTSP connection is this TLS stream instead of `tcp`.
  std::shared_ptr<TlsConnection> tls;
  // Set by Close under the slot lock; completions that arrive afterwards are dropped.
  std::atomic<bool> closed{false};
};

// One slot of the manager. Its fields are grouped by who owns them: a group is a struct that
// names its owner, and a field is touched only by that owner, or under the lock it names.
// The last connect error of a connect that a Disconnect (or the manager's stop) cancelled.
inline constexpr const char* kConnectCancelledText = "disconnected while connecting";

struct LiveChannel {
  // Clears everything but the locks and the connect generation, as when the slot becomes free.
  void ResetSession() REQUIRES(lock, stateMutex);
  // Why the connect of this slot failed, for GetLastConnectError. Returns 0, what a failed
  // connect returns.
  int FailConnect(std::string why);

  // --- State of the slot, read by anyone, written under `lock` and `stateMutex` ------------
  std::atomic<std::uint32_t> active{0};
  int connectingSocket GUARDED_BY(stateMutex) = -1;  // -1 when none
  std::atomic<int> closeReason{LIVE_CLOSE_REQUESTED};
  // The method of the session that plays (set before `active`); 0 when none.
  std::atomic<int> playingMethod{0};
  std::shared_ptr<AsyncConnector> connector GUARDED_BY(stateMutex);
  // The name lookup a connect of the slot waits for; Disconnect cancels it.
  std::shared_ptr<HostLookup> lookup GUARDED_BY(stateMutex);
  // Raised by every Disconnect (and by Destroy). A connect remembers the value it started
  // under; each later step of it compares, so a connect that was disconnected at any moment
  // never becomes active. Survives ResetSession.
  std::uint32_t connectGeneration GUARDED_BY(stateMutex) = 0;
  // Set once the manager stops: no connect of the slot goes on, whatever its generation.
  bool connectsClosed GUARDED_BY(stateMutex) = false;
  // Whether the connect that started under `generation` may go on.
  bool IsCurrentConnect(std::uint32_t generation) const REQUIRES(stateMutex) {
    return !connectsClosed && connectGeneration == generation;
  }
  std::string lastConnectError GUARDED_BY(lock);
  // The TLS settings of the connect under way (RTSPS), read by its connect sequence.
  TlsSettings connectTls GUARDED_BY(stateMutex);

  // Links of the session. Written by ActivateSession before `active` is set (the receiver and
  // the notify thread also by the connect, before that), cleared by Close under `lock`; read by
  // the completion thread, the timer thread and Close.
  struct Links {
    void Clear();

    std::shared_ptr<CRTSPClient> rtspClient;
    std::shared_ptr<IRtspAsyncSender> requestSender;  // the client's keep-alive path
    std::shared_ptr<LiveSocket> rtspEntry;
    std::shared_ptr<LiveSocket> secondEntry;  // UDP: RTP socket; HTTP: tunnel POST connection
    std::shared_ptr<LiveSocket> thirdEntry;   // UDP: RTCP socket
    // Requests and interleaved talk-back share it: the tunnel POST connection for HTTP, else
    // the RTSP connection.
    std::shared_ptr<SlotWriteQueue> writeQueue;
    std::atomic<_IStreamReceiver*> receiver{nullptr};  // null from the start of Close on
    std::atomic<platform::DWORD> notifyThread{0};
    std::atomic<platform::HWND> notifyWindow{nullptr};
  } links;

  // Receive state. Owner: the slot's completion thread (the one thread that runs its
  // io_context), under `lock`; set up by ActivateSession before `active`. SendAudio reads
  // selectedMedia and audioSsrc under the same lock.
  struct Receive {
    std::unique_ptr<std::string> tcpStream;    // RTSP connection bytes not yet framed
    Mpeg4Depacketizer mpeg4;                   // pictures, config= of the description
    std::unique_ptr<H264Depacketizer> h264;    // pictures, fragments, parameter sets
    std::unique_ptr<H265Depacketizer> h265;    // the same for H.265
    std::unique_ptr<JpegDepacketizer> jpeg;    // pictures, in-band tables per stream
    std::unique_ptr<AudioDepacketizer> audio;  // format of the packet before
    int selectedMedia = 0;
    std::uint16_t videoSequence = 0;
    std::uint32_t videoSsrc = 0;
    std::uint32_t audioSsrc = 0;
    // A media whose SETUP reply named no SSRC takes the first one it receives.
    bool videoSsrcLearn = false;
    bool audioSsrcLearn = false;
    bool keepAliveRenewed = false;  // a refused keep-alive was sent again with a new nonce
    DropCounts drops;               // units the depacketisers dropped; read by GetDropCounts
    // UDP video in sequence order (rtp/reorder_buffer.h); null for interleaved sessions, whose
    // packets come in order.
    std::unique_ptr<ReorderBuffer> reorder;
    // Receiver reports of the video media (rtcp_reports.h); null when it is not reported on.
    std::unique_ptr<RtcpReceiver> rtcp;
    std::string rtcpOut;            // the report being sent, reused
    std::uint32_t rtcpClockRate = 90000;
    sockaddr_in rtcpDestination{};  // UDP: the server's RTCP port
    int rtcpChannel = -1;           // interleaved: the RTCP channel, else -1
    bool rtcpByeSent = false;
  } receive GUARDED_BY(lock);

  // Figures. Counted by the completion thread, taken by the timer thread; atomics, no lock.
  struct Figures {
    void Clear();

    std::atomic<std::uint16_t> frameCounter{0};
    std::atomic<std::uint32_t> byteCounter{0};
    std::atomic<std::uint32_t> lastReceiveTime{0};  // of the last delivered unit
  } figures;

  // Supervision. Owner: the timer thread (keepAlivePasses is set by ActivateSession before
  // `active`).
  struct Supervision {
    int keepAliveCounter = 0;
    int keepAlivePasses = 32;  // passes between keep-alives, from the session's timeout
    int unansweredOptions = 0;
    int rtcpCounter = 0;  // passes since the last receiver report
  } supervision;

  // Talk-back: where our audio goes. Written by ActivateSession, InitializeSendAudio and
  // SendAudio (the caller's thread); the completion thread renumbers it from the PLAY reply
  // while it has not started.
  struct TalkBack {
    void Clear();

    std::uint16_t sequence = 0;
    sockaddr_in destination{};
    std::uint32_t bits = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t channel = 0;  // interleaved channel of the TCP method
  } talkBack GUARDED_BY(lock);
  // Talk-back is on; cleared from the strand by a failed send.
  std::atomic<int> talkBackEnabled{0};

  // Taken by Close (after the manager lock) and around the processing of every completion, so
  // Close never runs beside a delivery.
  vantrel::RecursiveMutex lock;

  // Disconnect waits here until a completion thread has closed the slot; also guards the
  // connecting socket, the connector and the connect generation, which Disconnect changes from
  // another thread.
  vantrel::Mutex stateMutex;
  std::condition_variable_any stateChanged;
};
