/*
 * Builds and sends RTCP receiver reports and the closing BYE for a slot's video media. PrepareRtcp
 * picks the route when a session is set up: an interleaved channel for TCP, the server's RTCP port
 * or multicast group over UDP, none for HTTP. NoteRtpForReports and NoteRtcpFromServer feed the
 * RtcpReceiver, and SendReceiverReport and SendBye write what it builds. The reporting functions
 * do nothing while no receiver exists.
 */
#include "manager/rtcp_reports.h"

#include "log/log.h"
#include "manager/write_queue.h"
#include "rtp/rtp_packet.h"
#include "rtsp/rtsp_client.h"
#include "sdp/sdp.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace {

// Steady-clock time in 1/65536 second units: 1.5 s gives 1500000 * 65536 / 1000000 = 98304.
std::uint64_t Now65536() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 65536 / 1000000);
}

// Arrival time in the media clock: 2 s at 90000 Hz gives 180000; the 32-bit cast wraps the value
// as RTP timestamps wrap.
std::uint32_t ArrivalInClockUnits(std::uint32_t clockRate) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(us) * clockRate / 1000000);
}

std::string CanonicalName() {
  char host[64] = {};
  // Passing one byte less than the buffer keeps its zeroed last byte as the terminator even when
  // the name is truncated; a failed call falls back to localhost.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string("vantrel@") + (host[0] ? host : "localhost");
}

// The interleaved frame of the report: '$', channel, length, the packet.
std::string Interleaved(int channel, const std::string& packet) {
  std::string frame;
  frame.reserve(4 + packet.size());
  frame.push_back('$');
  frame.push_back(static_cast<char>(channel));
  // Length in two bytes, high byte first: a 52-byte packet gives 0x00 0x34.
  frame.push_back(static_cast<char>(packet.size() >> 8));
  frame.push_back(static_cast<char>(packet.size() & 0xFF));
  return frame + packet;
}

}  // namespace

void PrepareRtcp(LiveChannel& slot, const CSessionDescription& description, int method) {
  LiveChannel::Receive& r = slot.receive;
  // Cleared first, so an HTTP session or a media without ports ends with no receiver, and every
  // later report call returns at once.
  r.rtcp.reset();
  r.rtcpChannel = -1;
  if (method == LIVE_METHOD_HTTP) return;
  const SDP_MEDIA_INFO* media =
      description.Media(static_cast<std::size_t>(r.selectedMedia));
  if (!media) return;
  if (method == LIVE_METHOD_TCP) {
    // The second channel of the media's interleaved pair carries its RTCP.
    r.rtcpChannel = media->interleaved[1];
  } else {
    if (!slot.links.rtspEntry || !slot.links.thirdEntry || media->serverPort == 0) return;
    r.rtcpDestination = slot.links.rtspEntry->peer;
    // A multicast session reports to the group's RTCP port.
    if (slot.links.thirdEntry->multicastGroup != 0) {
      r.rtcpDestination.sin_addr.s_addr = slot.links.thirdEntry->multicastGroup;
    }
    // The port after the server's RTP port: server port 6970 gives 6971.
    r.rtcpDestination.sin_port = htons(static_cast<std::uint16_t>(media->serverPort + 1));
  }
  r.rtcpClockRate = media->clockRate > 0 ? static_cast<std::uint32_t>(media->clockRate) : 90000;
  std::random_device random;
  // A random SSRC for this receiver.
  r.rtcp = std::make_unique<RtcpReceiver>(random(), CanonicalName());
  r.rtcpOut.reserve(128);
}

void NoteRtpForReports(LiveChannel& slot, const CRTPPacket& packet) {
  LiveChannel::Receive& r = slot.receive;
  if (!r.rtcp) return;
  r.rtcp->OnPacket(packet.ssrc, packet.sequence, packet.timestamp,
                   ArrivalInClockUnits(r.rtcpClockRate));
}

void NoteRtcpFromServer(LiveChannel& slot, std::span<const std::uint8_t> packet) {
  LiveChannel::Receive& r = slot.receive;
  if (!r.rtcp) return;
  if (const auto report = FindSenderReport(packet)) r.rtcp->OnSenderReport(*report, Now65536());
}

void SendReceiverReport(LiveChannel& slot) {
  vantrel::MutexLock lock(slot.lock);
  LiveChannel::Receive& r = slot.receive;
  if (!slot.active || !r.rtcp) return;
  r.rtcp->BuildReport(Now65536(), r.rtcpOut);
  // Interleaved reports go onto the write queue behind pending writes; UDP reports are copied and
  // posted to the socket's strand, so rtcpOut can be rebuilt before the send runs.
  if (r.rtcpChannel >= 0) {
    if (slot.links.writeQueue) {
      slot.links.writeQueue->Push(Interleaved(r.rtcpChannel, r.rtcpOut), WriteKind::kRtcp);
    }
    return;
  }
  const std::shared_ptr<LiveSocket> entry = slot.links.thirdEntry;
  if (!entry || !entry->udp) return;
  auto packet = std::make_shared<std::string>(r.rtcpOut);
  const sockaddr_in to = r.rtcpDestination;
  boost::asio::post(entry->strand, [entry, to, packet] {
    // The held entry stays alive, but it may have been closed between the post and this run.
    if (entry->closed || !entry->udp) return;
    // A full send buffer loses this report only; the next one follows.
    sendto(entry->nativeHandle(), packet->data(), packet->size(), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
}

void SendBye(LiveChannel& slot) {
  LiveChannel::Receive& r = slot.receive;
  if (!r.rtcp || r.rtcpByeSent) return;
  // Set before sending, so a BYE is built at most once per receiver even if its send is skipped or
  // fails.
  r.rtcpByeSent = true;
  r.rtcp->BuildBye(r.rtcpOut);
  if (r.rtcpChannel >= 0) {
    // Straight onto the connection, and only between two messages of the write queue, so that
    // it never cuts into one.
    const auto& entry = slot.links.rtspEntry;
    if (!entry || !entry->isStream() || !slot.links.writeQueue || !slot.links.writeQueue->Idle()) {
      return;
    }
    const std::string frame = Interleaved(r.rtcpChannel, r.rtcpOut);
    if (entry->tls) {
      // Through the TLS stream, which only the slot's own thread may use: a session closed from
      // elsewhere (supervision, a caller without completion threads) ends without it.
      if (entry->strand.running_in_this_thread()) entry->tls->SendLast(frame);
      return;
    }
    // Non-blocking and without SIGPIPE: a full buffer or a broken connection drops the BYE.
    send(entry->nativeHandle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  const auto& entry = slot.links.thirdEntry;
  if (!entry || !entry->udp) return;
  // Unlike the receiver report, the UDP BYE is sent straight from the caller's thread rather than
  // posted to the strand.
  sendto(entry->nativeHandle(), r.rtcpOut.data(), r.rtcpOut.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
         reinterpret_cast<const sockaddr*>(&r.rtcpDestination), sizeof r.rtcpDestination);
}
