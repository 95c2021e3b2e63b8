// One slot of a manager playing a description with every payload kind, for the receive-path
// fuzz targets. Made once per process; each input starts from a fresh session state.
#pragma once

#include "manager/session_manager.h"
#include "manager/live_channel.h"
#include "rtsp/rtsp_client.h"
#include "vantrel/vantrel.h"

#include <cstdlib>

class FuzzReceiveHarness : public SessionManager {
 public:
  static FuzzReceiveHarness& Get() {
    static FuzzReceiveHarness* h = new FuzzReceiveHarness;  // lives for the process
    return *h;
  }

  void Reset() {
    slot_->receive.mpeg4 = {};
    slot_->receive.tcpStream = std::make_unique<std::string>();
    slot_->receive.h264.reset();
    slot_->receive.jpeg.reset();
    // The audio depacketiser is kept for the process: its log lines stay within their bound
    // over the whole run instead of once per input.
    slot_->receive.videoSequence = 0;
    slot_->receive.videoSsrcLearn = true;
    slot_->receive.audioSsrcLearn = true;
    client_->SetState(RTSP_PLAY);
  }
  void Udp(const std::uint8_t* data, std::size_t size) { ReceiveRTP(*slot_, data, size); }
  void Tcp(const std::uint8_t* data, std::size_t size) { ReceiveRTPTCP(*slot_, data, size); }

 private:
  // Reads every delivered byte, so a unit pointing past its buffer is caught.
  class Toucher final : public _IStreamReceiver, public _IRecorder {
   public:
    void OnFrame(const LIVE_FRAME* f) override {
      for (std::uint32_t i = 0; i < f->length; ++i) sum_ = sum_ + f->data[i];
    }
    volatile unsigned sum_ = 0;
  };

  FuzzReceiveHarness() {
    setenv("VANTREL_LOG_ROOT", "/tmp", 0);
    Initialize(1, 1);
    slot_ = Slot(0);
    client_ = std::make_shared<CRTSPClient>(-1, "cam", 554);
    client_->GetDescription().ParseSdp(
        "v=0\r\ns=fuzz\r\nt=0 0\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
        "m=video 0 RTP/AVP 98\r\na=rtpmap:98 MP4V-ES/90000\r\na=control:trackID=1\r\n"
        "m=video 0 RTP/AVP 26\r\na=control:trackID=2\r\n"
        "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/8000\r\na=control:trackID=3\r\n"
        "m=audio 0 RTP/AVP 0\r\na=control:trackID=4\r\n"
        "m=audio 0 RTP/AVP 8\r\na=control:trackID=5\r\n");
    slot_->links.rtspClient = client_;
    slot_->links.receiver = &toucher_;
    slot_->active = 1;
    SetRecorder(&toucher_);
  }

  LiveChannel* slot_ = nullptr;
  std::shared_ptr<CRTSPClient> client_;
  Toucher toucher_;
};
