// Decoded 4:2:0 pictures into the page's picture message: ours (whole, or picked at the draw
// size by nearest pixels) next to libyuv's and libswscale's nearest-pixel scaling into planes
// of the same size, all in the same run. The sources are a ring of pictures larger together
// than the caches nearest the core, as a decoder's output is by the time it is sent. Rates are
// pictures per second of CPU time. Prints a table and, at the end, one line per measurement:
//   picture,<from WxH>,<to WxH>,<impl>,<pictures/s>
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture_message.h"

namespace {

struct Size {
  int width, height;
};
struct Case {
  Size from, to;
};
constexpr Case kCases[] = {{{1920, 1080}, {704, 480}}, {{704, 480}, {704, 480}}};
const char* const kImpls[] = {"ours", "libyuv", "swscale"};
constexpr int kRing = 8;

// A decoder's picture: rows padded to 64 bytes.
struct Picture {
  int width, height, stride, chromaStride;
  std::vector<std::uint8_t> y, u, v;
  explicit Picture(Size s, std::mt19937& random)
      : width(s.width), height(s.height), stride((s.width + 63) / 64 * 64),
        chromaStride(((s.width + 1) / 2 + 63) / 64 * 64) {
    const int ch = (s.height + 1) / 2;
    y.resize(std::size_t(stride) * s.height);
    u.resize(std::size_t(chromaStride) * ch);
    v.resize(u.size());
    for (auto* plane : {&y, &u, &v})
      for (auto& b : *plane) b = std::uint8_t(random());
  }
};

std::string Label(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
std::string Key(const Case& c, const char* impl) {
  return Label(c.from) + "," + Label(c.to) + "," + impl;
}

// One conversion of picture `i` of the ring.
std::function<void(const Picture&)> Converter(const std::string& impl, const Case& c) {
  const int w = c.to.width, h = c.to.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  auto out = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h + 2 * std::size_t(cw) * ch);
  if (impl == "ours") {
    auto builder = std::make_shared<corvane::host::PictureMessageBuilder>();
    auto message = std::make_shared<std::string>();
    return [=](const Picture& p) {
      platform::PackedPicture packed;
      packed.layout = platform::PICTURE_I420;
      packed.data = p.y.data();
      packed.chroma[0] = p.u.data();
      packed.chroma[1] = p.v.data();
      packed.width = p.width;
      packed.height = p.height;
      packed.stride = p.stride;
      packed.chromaStride = p.chromaStride;
      packed.drawWidth = w;
      packed.drawHeight = h;
      builder->Fill(packed, 1, 1, *message);
      benchmark::DoNotOptimize(message->data());
    };
  }
  std::uint8_t* dy = out->data();
  std::uint8_t* du = dy + std::size_t(w) * h;
  std::uint8_t* dv = du + std::size_t(cw) * ch;
  if (impl == "libyuv") {
    return [=](const Picture& p) {
      libyuv::I420Scale(p.y.data(), p.stride, p.u.data(), p.chromaStride, p.v.data(),
                        p.chromaStride, p.width, p.height, dy, w, du, cw, dv, cw, w, h,
                        libyuv::kFilterNone);
      benchmark::DoNotOptimize(out->data());
    };
  }
  SwsContext* ctx = sws_getContext(c.from.width, c.from.height, AV_PIX_FMT_YUV420P, w, h,
                                   AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  std::shared_ptr<SwsContext> owned(ctx, sws_freeContext);
  return [=](const Picture& p) {
    const std::uint8_t* planes[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int strides[3] = {p.stride, p.chromaStride, p.chromaStride};
    std::uint8_t* to[3] = {dy, du, dv};
    const int toStrides[3] = {w, cw, cw};
    sws_scale(owned.get(), planes, strides, 0, p.height, to, toStrides);
    benchmark::DoNotOptimize(out->data());
  };
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("pictures/s");
      if (it == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      // "picture/<from>/<to>/<impl>[/process_time...]" -> "from,to,impl"
      name = name.substr(name.find('/') + 1);
      int slashes = 0;
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '/') continue;
        if (++slashes == 3) {
          name.resize(i);
          break;
        }
        name[i] = ',';
      }
      // With repetitions the least disturbed run counts: the machine is shared.
      double& best = results[name];
      best = std::max(best, it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> results;
};

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 random(7);
  std::map<std::string, std::vector<Picture>> rings;
  for (const Case& c : kCases) {
    auto& ring = rings[Label(c.from)];
    while (ring.size() < kRing) ring.emplace_back(c.from, random);
  }
  for (const Case& c : kCases) {
    const auto& ring = rings[Label(c.from)];
    for (const char* impl : kImpls) {
      std::string name = "picture/" + Key(c, impl);
      std::replace(name.begin(), name.end(), ',', '/');
      benchmark::RegisterBenchmark(name.c_str(), [&ring, c, impl = std::string(impl)](benchmark::State& state) {
        auto convert = Converter(impl, c);
        for (const Picture& p : ring) convert(p);  // untimed: first-touch of the outputs
        std::size_t i = 0;
        for (auto _ : state) convert(ring[i++ % ring.size()]);
        state.counters["pictures/s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
      })->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nPictures into the page's message, pictures per second of CPU time (best run)\n");
  std::printf("%-10s %-10s %9s %9s %9s %12s\n", "from", "to", "ours", "libyuv", "swscale",
              "ours/libyuv");
  for (const Case& c : kCases) {
    const auto get = [&](const char* impl) { return reporter.results[Key(c, impl)]; };
    std::printf("%-10s %-10s %9.0f %9.0f %9.0f %12.2f\n", Label(c.from).c_str(), Label(c.to).c_str(),
                get("ours"), get("libyuv"), get("swscale"),
                get("libyuv") > 0 ? get("ours") / get("libyuv") : 0.0);
  }
  std::printf("\n");
  for (const Case& c : kCases)
    for (const char* impl : kImpls)
      std::printf("picture,%s,%.0f\n", Key(c, impl).c_str(), reporter.results[Key(c, impl)]);
  return 0;
}
