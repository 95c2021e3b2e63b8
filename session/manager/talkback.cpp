#include "manager/talkback.h"

#include "log/log.h"
#include "manager/write_queue.h"
#include "rtp/audio_packet.h"
#include "rtsp/rtsp_client.h"

#include "platform/clock.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

void CTalkBack::SendDatagram(LiveChannel* slot, std::shared_ptr<LiveSocket> entry, sockaddr_in to,
                             std::shared_ptr<std::string> packet) {
  boost::asio::post(entry->strand, [slot, entry, to, packet] {
    if (entry->closed || !entry->udp) return;
    const ssize_t sent = sendto(entry->nativeHandle(), packet->data(), packet->size(),
                                MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                                sizeof to);
    // A full send buffer loses this datagram only, as the network could.
    if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) return;
    slot->talkBackEnabled = 0;
    slot->closeReason = LIVE_CLOSE_ERROR;
    WriteLog("[ch:%02lu] RTP(UDP) Send Audio error: %d", entry->channel, errno);
  });
}

int CTalkBack::Initialize(LiveChannel& slot, unsigned short bitsPerSample) {
  vantrel::MutexLock lock(slot.lock);
  if (!slot.active || !slot.links.rtspClient || !slot.links.rtspEntry) return 0;
  const auto& description = slot.links.rtspClient->GetDescription();
  const SDP_MEDIA_INFO* audio =
      description.Media(static_cast<std::size_t>(slot.receive.selectedMedia) + 1);
  if (!audio || std::strcmp(audio->mediaName, "audio") != 0) return slot.talkBackEnabled;
  slot.talkBack.bits = bitsPerSample;
  slot.talkBack.sequence = 0;
  slot.talkBack.timestamp = 0;
  slot.talkBack.destination = slot.links.rtspEntry->peer;
  slot.talkBack.destination.sin_port = htons(static_cast<std::uint16_t>(audio->serverPort));
  slot.talkBack.channel = static_cast<std::uint8_t>(audio->interleaved[0]);
  slot.talkBackEnabled = 1;
  return 1;
}

bool CTalkBack::RouteOf(LiveChannel& slot, Route& route) {
  if (!slot.active || !slot.talkBackEnabled) return false;
  route.udp = slot.links.secondEntry && slot.links.secondEntry->type == LIVE_SOCKET_RTP;
  route.http = !route.udp && slot.links.secondEntry != nullptr;
  if (!route.udp) route.queue = slot.links.writeQueue;
  return route.udp || route.queue;
}

void CTalkBack::Send(LiveChannel& slot, char* data, unsigned long length) {
  if (!data || length > kMaxTalkBackPayload) return;
  Route route;
  {
    vantrel::MutexLock lock(slot.lock);
    if (!RouteOf(slot, route)) return;
  }
  // Held back outside the slot lock, so that completions and Close go on meanwhile.
  if (route.queue && !route.queue->WaitForRoom(kQueueLimit, kWait)) return;

  vantrel::MutexLock lock(slot.lock);
  Route now;
  if (!RouteOf(slot, now)) return;
  if (!now.udp && now.queue != route.queue) return;  // another session took the slot
  const std::uint32_t lastReceive = slot.figures.lastReceiveTime.load();
  if (now.http && platform::UnixSeconds() - lastReceive > kQuietSeconds) return;

  auto* bytes = reinterpret_cast<std::uint8_t*>(data);
  if (slot.talkBack.bits == 16) ::SwapAudioData(bytes, length);
  slot.talkBack.timestamp += static_cast<std::uint32_t>(length);
  AudioPacketHeader header;
  header.sequence = slot.talkBack.sequence++;
  header.timestamp = slot.talkBack.timestamp;
  header.ssrc = slot.receive.audioSsrc;

  if (now.udp) {
    auto packet = std::make_shared<std::string>();
    if (!BuildAudioPacket(header, bytes, length, false, 0, *packet)) return;
    SendDatagram(&slot, slot.links.secondEntry, slot.talkBack.destination, std::move(packet));
    return;
  }
  // The tunnel carries talk-back on channel 0; the TCP method on the channel its SETUP reply
  // gave the audio media.
  std::string packet;
  if (!BuildAudioPacket(header, bytes, length, true, now.http ? 0 : slot.talkBack.channel,
                        packet)) {
    return;
  }
  // Refused only by a queue whose session is ending: the block goes with it. Write errors are
  // reported by the queue when they happen.
  now.queue->Push(std::move(packet), WriteKind::kTalkBack);
}
