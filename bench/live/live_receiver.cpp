// The live view of one H.265 (or H.264) session without a window: received by the session
// library, each unit decoded by the media pipeline's decoder (the run-time bound libavcodec)
// and converted to BGRA, as the control does for a page that takes pictures. Decoding runs on
// a worker behind a queue of copies, as in the control. Runs until SIGINT/SIGTERM, then prints
// "pictures=<decoded> units=<received>".
//   bench_live_receiver rtsp://host:port/path [udp|tcp]
#include "media/colour_convert.h"
#include "media/video_decoder.h"
#include "vantrel/vantrel.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class DecodingReceiver final : public _IStreamReceiver {
 public:
  DecodingReceiver() : worker_([this] { Run(); }) {}
  ~DecodingReceiver() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  void OnFrame(const LIVE_FRAME* f) override {
    if (f->kind != LIVE_CODEC_H265 && f->kind != LIVE_CODEC_H264) return;
    ++units_;
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() > 64) return;  // the worker fell behind: the unit is lost
      queue_.push_back({f->kind, std::vector<std::uint8_t>(f->data, f->data + f->length)});
    }
    wake_.notify_one();
  }

  std::uint64_t pictures() const { return pictures_; }
  std::uint64_t units() const { return units_; }

 private:
  struct Unit {
    std::uint32_t kind;
    std::vector<std::uint8_t> bytes;
  };

  void Run() {
    media::CVideoDecoder decoder;
    bool open = false;
    for (;;) {
      Unit unit;
      {
        std::unique_lock lock(mutex_);
        while (!stop_ && queue_.empty()) wake_.wait(lock);
        if (stop_) return;
        unit = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!open) {
        open = decoder.Open(0, 0, unit.kind == LIVE_CODEC_H265 ? media::VIDEO_CODEC_HEVC
                                                                : media::VIDEO_CODEC_H264) == 1;
        if (!open) continue;
      }
      if (decoder.Decode(unit.bytes.data(), static_cast<int>(unit.bytes.size())) == 1 &&
          decoder.ConvertPicture(media::LAYOUT_BGRA) != nullptr) {
        ++pictures_;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Unit> queue_;
  bool stop_ = false;
  std::atomic<std::uint64_t> pictures_{0}, units_{0};
  std::thread worker_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strncmp(argv[1], "rtsp://", 7) != 0) {
    std::fprintf(stderr, "usage: bench_live_receiver rtsp://host:port/path [udp|tcp]\n");
    return 2;
  }
  const std::string url = argv[1] + std::strlen("rtsp://");
  const auto method = argc > 2 && std::strcmp(argv[2], "tcp") == 0 ? LIVE_METHOD_TCP : LIVE_METHOD_UDP;
  const auto colon = url.find(':');
  const auto slash = url.find('/');
  const std::string server = url.substr(0, colon) + url.substr(slash);
  const auto port = static_cast<unsigned short>(std::atoi(url.substr(colon + 1).c_str()));

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  DecodingReceiver receiver;
  CVantrel manager;
  manager.Initialize(1, 2);
  if (!manager.Connect(server.c_str(), port, 0, &receiver, nullptr, "", "", method, 0, 0)) {
    std::fprintf(stderr, "%s\n", manager.GetLastConnectError(0).c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  manager.Disconnect(0);
  std::printf("pictures=%llu units=%llu\n", static_cast<unsigned long long>(receiver.pictures()),
              static_cast<unsigned long long>(receiver.units()));
  return 0;
}
