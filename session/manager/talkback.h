// Talk-back: the caller's PCM blocks sent as RTP packets (payload type 97, the audio media's
// SSRC) on a slot's session. UDP sessions send to the server port of the audio media;
// interleaved sessions write '$'-framed packets through the slot's write queue (the tunnel POST
// connection for HTTP, the RTSP connection for TCP), between the keep-alives and never inside
// one.
#pragma once

#include "manager/live_channel.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

class CTalkBack {
 public:
  // Talk-back bytes that may wait on a slow interleaved connection (about 1.5 s of 16-bit audio
  // at 8000 samples per second); a caller past it is held back up to kWait, and its block is
  // dropped when the connection has not drained by then.
  static constexpr std::size_t kQueueLimit = 24 * 1024;
  static constexpr std::chrono::milliseconds kWait{2000};
  // An HTTP session that received nothing for this long is not offered audio: its tunnel is
  // probably gone and the block would only wait in the queue.
  static constexpr std::uint32_t kQuietSeconds = 3;

  // Talk-back towards the audio media that follows the selected one, numbered from 0. 1 when
  // enabled; the state before when the session has no such media.
  static int Initialize(LiveChannel& slot, unsigned short bitsPerSample);

  // One block, one packet. With 16 bits per sample the block is byte-swapped in place (to
  // network order). Holds the caller back while too much talk-back waits on the connection.
  static void Send(LiveChannel& slot, char* data, unsigned long length);

 private:
  // Where the block goes: the UDP socket, or the write queue of an interleaved session.
  struct Route {
    bool udp = false;
    bool http = false;
    std::shared_ptr<SlotWriteQueue> queue;
  };
  static bool RouteOf(LiveChannel& slot, Route& route) REQUIRES(slot.lock);
  static void SendDatagram(LiveChannel* slot, std::shared_ptr<LiveSocket> entry, sockaddr_in to,
                           std::shared_ptr<std::string> packet);
};
