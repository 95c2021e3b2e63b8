// The receiver measured by the load driver: one manager, N sessions of one URL on N channels,
// as vantrel-cli receives them. Runs until SIGINT/SIGTERM, then prints
// "frames=<delivered> lost=<missing> per-channel=<f0>,<f1>,..." (lost counted from the RTP
// timestamps of each channel), so that the driver can tell that every session received.
//   bench_receiver N rtsp://host:port/path [udp|tcp]
#include "vantrel/vantrel.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFrameTicks = 90000 / 25;  // the load clip is 25 frames a second

class CountingReceiver final : public _IStreamReceiver {
 public:
  void OnFrame(const LIVE_FRAME* f) override {
    ++frames_;
    if (haveLast_ && f->timestamp != last_) {
      const std::uint32_t step = (f->timestamp - last_) / kFrameTicks;
      if (step > 1) lost_ += step - 1;
    }
    haveLast_ = true;
    last_ = f->timestamp;
  }
  std::uint64_t frames() const { return frames_; }
  std::uint64_t lost() const { return lost_; }

 private:
  // One channel's deliveries never overlap; the counts are read after the sessions ended.
  std::uint64_t frames_ = 0, lost_ = 0;
  bool haveLast_ = false;
  std::uint32_t last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_receiver N rtsp://host:port/path [udp|tcp]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  std::string url = argv[2];
  const auto method = argc > 3 && std::strcmp(argv[3], "tcp") == 0 ? LIVE_METHOD_TCP : LIVE_METHOD_UDP;
  url = url.substr(std::strlen("rtsp://"));
  const auto colon = url.find(':');
  const auto slash = url.find('/');
  const std::string server = url.substr(0, colon) + url.substr(slash);
  const auto port = static_cast<unsigned short>(std::atoi(url.substr(colon + 1).c_str()));

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::vector<CountingReceiver> receivers(static_cast<std::size_t>(n));
  CVantrel manager;
  manager.Initialize(static_cast<unsigned long>(n), 2);
  for (int i = 0; i < n; ++i) {
    if (!manager.Connect(server.c_str(), port, static_cast<unsigned long>(i), &receivers[i],
                         nullptr, "", "", method, 0, 0)) {
      std::fprintf(stderr, "channel %d: %s\n", i, manager.GetLastConnectError(i).c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  for (int i = 0; i < n; ++i) manager.Disconnect(static_cast<unsigned long>(i));
  std::uint64_t frames = 0, lost = 0;
  std::string perChannel;
  for (const auto& r : receivers) {
    frames += r.frames();
    lost += r.lost();
    perChannel += (perChannel.empty() ? "" : ",") + std::to_string(r.frames());
  }
  std::printf("frames=%llu lost=%llu per-channel=%s\n", static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(lost), perChannel.c_str());
  return 0;
}
