// The receive path of a slot: RTP as one datagram per packet over UDP, or as interleaved "$"
// frames mixed with RTSP replies in the TCP stream (also the GET connection of the HTTP tunnel);
// the sequence and SSRC filters in front of the depacketisers.
#include "manager/session_manager.h"

#include "manager/connect_sequence.h"
#include "manager/frame_delivery.h"
#include "rtp/interleaved_framing.h"
#include "manager/live_channel.h"
#include "manager/rtcp_reports.h"
#include "log/log.h"
#include "rtp/rtp_packet.h"
#include "rtsp/rtsp_client.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <cstring>
#include <string_view>

namespace {

bool IsVideo(LIVE_CODEC kind) {
  return kind == LIVE_CODEC_MPEG4 || kind == LIVE_CODEC_H264 || kind == LIVE_CODEC_H265 ||
         kind == LIVE_CODEC_JPEG;
}

// The tracker follows the video sequence; a packet that is not the next one is a gap: the
// picture being assembled is dropped (MPEG-4 then waits for a picture to start from) and the
// packet dropped.
bool AcceptSequence(LiveChannel& slot, const CRTPPacket& packet) REQUIRES(slot.lock) {
  const std::uint16_t expected = static_cast<std::uint16_t>(slot.receive.videoSequence + 1);
  slot.receive.videoSequence = packet.sequence;
  if (packet.sequence == expected) return true;
  slot.receive.mpeg4.OnLoss();
  if (slot.receive.h264) slot.receive.h264->Reset();
  if (slot.receive.h265) slot.receive.h265->Reset();
  return false;
}

bool AcceptSsrc(std::uint32_t& expected, bool& learn, std::uint32_t ssrc) {
  if (learn) {
    expected = ssrc;
    learn = false;
  }
  return ssrc == expected;
}

void Depacketize(LiveChannel& slot, const DeliveryTarget& target, const CRTPPacket& packet,
                 const SDP_MEDIA_INFO& media, LIVE_CODEC kind) REQUIRES(slot.lock) {
  switch (kind) {
    case LIVE_CODEC_MPEG4: HandleMpeg4Packet(slot, target, packet); break;
    case LIVE_CODEC_H264: HandleH264Packet(slot, target, packet); break;
    case LIVE_CODEC_H265: HandleH265Packet(slot, target, packet); break;
    case LIVE_CODEC_JPEG: HandleJpegPacket(slot, target, packet); break;
    case LIVE_CODEC_PCM: HandlePcmPacket(slot, target, packet, media); break;
    case LIVE_CODEC_PCMU:
    case LIVE_CODEC_PCMA: HandleG711Packet(slot, target, packet, media, kind); break;
  }
}

}  // namespace

int SessionManager::ReceiveRTP(LiveChannel& slot, const unsigned char* data, std::size_t length) {
  if (!slot.active || !slot.links.rtspClient) return 0;
  CRTPPacket packet;
  if (!packet.Parse(data, length)) return 0;
  const SDP_MEDIA_INFO* media = slot.links.rtspClient->GetDescription().FindMedia(packet.payloadType);
  if (!media || !media->payloadKind) return 0;
  const LIVE_CODEC kind = *media->payloadKind;
  LiveChannel::Receive& r = slot.receive;
  const bool ssrcOk = IsVideo(kind) ? AcceptSsrc(r.videoSsrc, r.videoSsrcLearn, packet.ssrc)
                                    : AcceptSsrc(r.audioSsrc, r.audioSsrcLearn, packet.ssrc);
  if (!ssrcOk) return 0;
  if (IsVideo(kind)) {
    // Reported on arrival, late and duplicate packets included, as the receiver reports count.
    NoteRtpForReports(slot, packet);
    if (r.reorder) {
      // The buffer calls back within Push, under this function's slot lock (which the
      // analysis does not follow into a lambda).
      r.reorder->Push(packet.sequence, std::span<const std::uint8_t>(data, length),
                      ReorderBuffer::Clock::now(),
                      [&](std::span<const std::uint8_t> bytes) NO_THREAD_SAFETY_ANALYSIS {
                        HandleUdpVideo(slot, bytes);
                      });
      ArmReorderTimer(slot);
      return 0;
    }
  }
  if (kind == LIVE_CODEC_MPEG4 && !AcceptSequence(slot, packet)) return 0;
  DeliveryTarget target{static_cast<unsigned long>(&slot - channels_.get()), recorder_.load(),
                        false};
  Depacketize(slot, target, packet, *media, kind);
  return 0;
}

// A UDP video packet in sequence order (or behind a gap that was given up), as it came.
void SessionManager::HandleUdpVideo(LiveChannel& slot, std::span<const std::uint8_t> bytes) {
  if (!slot.active || !slot.links.rtspClient) return;
  CRTPPacket packet;
  if (!packet.Parse(bytes.data(), bytes.size())) return;
  const SDP_MEDIA_INFO* media = slot.links.rtspClient->GetDescription().FindMedia(packet.payloadType);
  if (!media || !media->payloadKind) return;
  const LIVE_CODEC kind = *media->payloadKind;
  if (kind == LIVE_CODEC_MPEG4 && !AcceptSequence(slot, packet)) return;
  DeliveryTarget target{static_cast<unsigned long>(&slot - channels_.get()), recorder_.load(),
                        false};
  Depacketize(slot, target, packet, *media, kind);
}

void SessionManager::FlushReorder(LiveChannel& slot, ReorderBuffer::Clock::time_point now) {
  if (!slot.receive.reorder) return;
  // Called back within Flush, under the caller's slot lock.
  slot.receive.reorder->Flush(now, [&](std::span<const std::uint8_t> bytes)
                                       NO_THREAD_SAFETY_ANALYSIS { HandleUdpVideo(slot, bytes); });
}

// The timer runs on the slot's strand, like the RTP socket's receives, and holds the entry, so
// it never outlives its io_context nor touches a closed session.
void SessionManager::ArmReorderTimer(LiveChannel& slot) {
  const std::shared_ptr<LiveSocket>& entry = slot.links.secondEntry;
  if (!entry || !entry->reorderTimer || entry->reorderTimerArmed || !slot.receive.reorder ||
      slot.receive.reorder->Held() == 0) {
    return;
  }
  entry->reorderTimerArmed = true;
  entry->reorderTimer->expires_at(slot.receive.reorder->Deadline());
  std::shared_ptr<LiveSocket> held = entry;
  entry->reorderTimer->async_wait(
      boost::asio::bind_executor(entry->strand, [this, held](const boost::system::error_code&) {
        LiveChannel* target = Slot(held->channel);
        if (!target || held->closed) return;
        vantrel::MutexLock lock(target->lock);
        if (held->closed || target->links.secondEntry != held) return;
        held->reorderTimerArmed = false;
        FlushReorder(*target, ReorderBuffer::Clock::now());
        ArmReorderTimer(*target);
      }));
}

int SessionManager::ReceiveRTPTCP(LiveChannel& slot, const unsigned char* data, std::size_t length) {
  if (!slot.active || !slot.receive.tcpStream || !slot.links.rtspClient) return 0;
  std::string& stream = *slot.receive.tcpStream;
  stream.append(reinterpret_cast<const char*>(data), length);
  const unsigned long channel = static_cast<unsigned long>(&slot - channels_.get());
  DeliveryTarget target{channel, recorder_.load(), true};

  std::size_t at = 0;  // consumed bytes, removed from the front once at the end
  while (at < stream.size() && slot.active) {
    const InterleavedItem item = NextInterleavedItem(std::string_view(stream).substr(at));
    if (item.result == InterleavedResult::kNeedMore) break;
    at += item.consumed;
    if (item.result == InterleavedResult::kGarbage) {
      if (!item.resync) continue;
      WriteLog("[%02lu] 스트림 깨짐 복구", channel);
      break;  // what follows the garbage is handled on the next read
    }
    if (item.result == InterleavedResult::kMessage) {
      // Requests of the server (SET_PARAMETER, ANNOUNCE) are consumed whole and not answered.
      if (IsRtspReplyMessage(item.bytes)) OnSessionReply(slot, item.bytes);
      continue;
    }
    HandleInterleavedFrame(slot, target, item.channel, item.bytes);
  }
  stream.erase(0, at);
  return 0;
}

void SessionManager::HandleInterleavedFrame(LiveChannel& slot, const DeliveryTarget& target,
                                      std::uint8_t interleavedChannel, std::string_view payload) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                            payload.size());
  if ((interleavedChannel & 1) != 0) {
    NoteRtcpFromServer(slot, bytes);
    return;
  }
  CRTPPacket packet;
  if (!packet.Parse(bytes.data(), bytes.size())) return;  // not RTP
  const SDP_MEDIA_INFO* media = slot.links.rtspClient->GetDescription().FindMedia(packet.payloadType);
  if (!media || !media->payloadKind) return;
  const LIVE_CODEC kind = *media->payloadKind;
  if (IsVideo(kind)) NoteRtpForReports(slot, packet);
  if (kind == LIVE_CODEC_MPEG4 || kind == LIVE_CODEC_H264 || kind == LIVE_CODEC_H265) {
    if (AcceptSequence(slot, packet)) Depacketize(slot, target, packet, *media, kind);
  } else {
    // JPEG and audio are delivered here as over UDP.
    Depacketize(slot, target, packet, *media, kind);
  }
}

// A reply on the session's RTSP connection after PLAY: the PLAY reply itself (interleaved
// sessions do not wait for it) or a keep-alive's. A keep-alive refused with a new Digest
// challenge (the server rotated its nonce) is sent again at once with the new nonce, so the
// server's session does not expire; once only, so a server that refuses every nonce does not
// get a loop of requests.
void SessionManager::OnSessionReply(LiveChannel& slot, std::string_view reply) {
  CRTSPClient& client = *slot.links.rtspClient;
  const bool playReply = client.GetState() == RTSP_PLAY;
  const int result = client.ParseResponse(reply.data(), reply.size(), nullptr);
  if (playReply) {
    std::uint16_t talkBackSequence = slot.talkBack.sequence;
    ApplyPlaySequences(client.GetDescription(), slot.receive.selectedMedia,
                       slot.receive.videoSequence,
                       talkBackSequence);
    // Talk-back that already started keeps its numbering: a jump back would read as loss or
    // reordering at the camera.
    if (!slot.talkBackEnabled) slot.talkBack.sequence = talkBackSequence;
  }
  client.SetState(RTSP_IDLE);
  if (result == 2 && !playReply && !slot.receive.keepAliveRenewed && slot.links.rtspEntry) {
    slot.receive.keepAliveRenewed = true;
    // Posted behind the completion of the refused request's write, which may still be queued
    // on this thread: the sender takes one request at a time.
    LiveChannel* const target = &slot;
    std::weak_ptr<CRTSPClient> weak = slot.links.rtspClient;
    boost::asio::post(slot.links.rtspEntry->strand, [target, weak] {
      vantrel::MutexLock lock(target->lock);
      const auto client = weak.lock();
      if (!client || !target->active || target->links.rtspClient != client) return;  // closed since
      client->Options();
    });
  } else if (result == 0) {
    slot.receive.keepAliveRenewed = false;
  }
}
