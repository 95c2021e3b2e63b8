// YUV 4:2:0 to packed layouts: our plain and fast routines next to libyuv and libswscale, and
// a memcpy of the destination size as the memory bound, all in the same run. Rates are per
// second of CPU time, which on a shared machine varies less than wall time. Prints a table
// and, at the end, one line per measurement for scripts:
//   convert,<layout>,<width>x<height>,<impl>,<Mpixel/s>
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/colour_convert.h"

namespace {

using media::ConversionPath;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{704, 480}, {1920, 1080}};

struct Layout {
  const char* name;
  unsigned flag;
  AVPixelFormat swscaleFormat;
};
constexpr Layout kLayouts[] = {
    {"yuy2", media::LAYOUT_YUY2, AV_PIX_FMT_YUYV422},
    {"bgra", media::LAYOUT_BGRA, AV_PIX_FMT_BGRA},
    {"bgr", media::LAYOUT_BGR, AV_PIX_FMT_BGR24},
    {"rgb555", media::LAYOUT_RGB555, AV_PIX_FMT_RGB555LE},
    {"rgb565", media::LAYOUT_RGB565, AV_PIX_FMT_RGB565LE},
};
const char* const kImpls[] = {"plain", "fast", "libyuv", "swscale", "memcpy"};
constexpr int kWarmUpPasses = 20;

struct AlignedFree {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t[], AlignedFree>;

Buffer Allocate(std::size_t bytes) {
  auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  return Buffer(p);
}

// A decoded picture as libavcodec lays it out: rows 64-byte aligned, random content.
struct Source {
  int width, height, yStride, uvStride;
  Buffer y, u, v;
  explicit Source(Size s)
      : width(s.width), height(s.height), yStride((s.width + 63) / 64 * 64),
        uvStride(((s.width + 1) / 2 + 63) / 64 * 64) {
    const std::size_t ySize = std::size_t(yStride) * height;
    const std::size_t uvSize = std::size_t(uvStride) * ((height + 1) / 2);
    y = Allocate(ySize);
    u = Allocate(uvSize);
    v = Allocate(uvSize);
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < ySize; ++i) y[i] = std::uint8_t(rng());
    for (std::size_t i = 0; i < uvSize; ++i) u[i] = std::uint8_t(rng()), v[i] = std::uint8_t(rng());
  }
  media::YuvPlanes Planes() const { return {y.get(), u.get(), v.get(), yStride, uvStride}; }
};

ConversionPath FastestPath() {
  return media::PathSupported(ConversionPath::kAvx2) ? ConversionPath::kAvx2 : ConversionPath::kSse2;
}

// The conversion of one picture by one implementation into dst (stride width * P).
std::function<void(std::uint8_t*)> Converter(const std::string& impl, const Layout& layout,
                                             const Source& src, std::uint8_t* memcpySource) {
  const int w = src.width, h = src.height;
  const int stride = w * media::BytesPerPixel(layout.flag);
  if (impl == "plain" || impl == "fast") {
    const ConversionPath path = impl == "plain" ? ConversionPath::kPlain : FastestPath();
    return [=, &src](std::uint8_t* dst) {
      media::ConvertPictureUsing(path, src.Planes(), dst, stride, w, h, layout.flag);
    };
  }
  if (impl == "memcpy") {
    return [=](std::uint8_t* dst) { std::memcpy(dst, memcpySource, std::size_t(stride) * h); };
  }
  if (impl == "libyuv") {
    using Fn = int (*)(const std::uint8_t*, int, const std::uint8_t*, int, const std::uint8_t*, int,
                       std::uint8_t*, int, int, int);
    Fn fn = nullptr;
    switch (layout.flag) {
      case media::LAYOUT_YUY2: fn = libyuv::I420ToYUY2; break;
      case media::LAYOUT_BGRA: fn = libyuv::I420ToARGB; break;
      case media::LAYOUT_BGR: fn = libyuv::I420ToRGB24; break;
      case media::LAYOUT_RGB555: fn = libyuv::I420ToARGB1555; break;  // 5-5-5 with the top bit set
      case media::LAYOUT_RGB565: fn = libyuv::I420ToRGB565; break;
    }
    return [=, &src](std::uint8_t* dst) {
      fn(src.y.get(), src.yStride, src.u.get(), src.uvStride, src.v.get(), src.uvStride, dst, stride, w, h);
    };
  }
  // swscale: an unscaled conversion of the same size.
  SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, layout.swscaleFormat, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  std::shared_ptr<SwsContext> owned(ctx, sws_freeContext);
  return [=, &src](std::uint8_t* dst) {
    const std::uint8_t* planes[3] = {src.y.get(), src.u.get(), src.v.get()};
    const int strides[3] = {src.yStride, src.uvStride, src.uvStride};
    std::uint8_t* out[1] = {dst};
    const int outStride[1] = {stride};
    sws_scale(owned.get(), planes, strides, 0, h, out, outStride);
  };
}

std::string Key(const Layout& l, Size s, const char* impl) {
  return std::string(l.name) + "," + std::to_string(s.width) + "x" + std::to_string(s.height) + "," + impl;
}

// Keeps the Mpixel/s of every measurement, keyed "layout,WxH,impl".
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("Mpix/s");
      if (it == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      // "convert/<layout>/<WxH>/<impl>" -> "layout,WxH,impl"
      name = name.substr(name.find('/') + 1);
      for (auto& c : name)
        if (c == '/') c = ',';
      // With repetitions the least disturbed run counts: the machine is shared.
      double& best = results[name];
      best = std::max(best, it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> results;
};

void PrintSummary(const std::map<std::string, double>& r) {
  auto get = [&](const Layout& l, Size s, const char* impl) {
    auto it = r.find(Key(l, s, impl));
    return it == r.end() ? 0.0 : it->second;
  };
  std::printf("\nYUV 4:2:0 conversion, Mpixel/s of CPU time, best of the repetitions (fast = %s)\n",
              FastestPath() == ConversionPath::kAvx2 ? "AVX2" : "SSE2");
  std::printf("%-7s %-10s %9s %9s %9s %9s %9s %12s %12s\n", "layout", "size", "plain", "fast",
              "libyuv", "swscale", "memcpy", "fast/libyuv", "fast/memcpy");
  for (const Layout& l : kLayouts) {
    for (Size s : kSizes) {
      const double fast = get(l, s, "fast"), yuv = get(l, s, "libyuv"), mem = get(l, s, "memcpy");
      const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
      std::printf("%-7s %-10s %9.1f %9.1f %9.1f %9.1f %9.1f %12.2f %12.2f\n", l.name, size.c_str(),
                  get(l, s, "plain"), fast, yuv, get(l, s, "swscale"), mem,
                  yuv > 0 ? fast / yuv : 0.0, mem > 0 ? fast / mem : 0.0);
    }
  }
  std::printf("\n");
  for (const Layout& l : kLayouts)
    for (Size s : kSizes)
      for (const char* impl : kImpls)
        std::printf("convert,%s,%.1f\n", Key(l, s, impl).c_str(), get(l, s, impl));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Source>> sources;
  for (Size s : kSizes) sources.push_back(std::make_unique<Source>(s));

  for (const Layout& layout : kLayouts) {
    for (std::size_t si = 0; si < std::size(kSizes); ++si) {
      const Source& src = *sources[si];
      for (const char* impl : kImpls) {
        const std::string name = "convert/" + Key(layout, kSizes[si], impl);
        std::string slashed = name;
        for (auto& c : slashed)
          if (c == ',') c = '/';
        benchmark::RegisterBenchmark(slashed.c_str(), [&src, layout, impl = std::string(impl)](benchmark::State& state) {
          const std::size_t bytes = std::size_t(src.width) * src.height * media::BytesPerPixel(layout.flag);
          Buffer dst = Allocate(bytes);
          Buffer copySource = Allocate(bytes);
          std::memset(dst.get(), 0, bytes);
          std::memset(copySource.get(), 1, bytes);
          auto convert = Converter(impl, layout, src, copySource.get());
          // Untimed passes first, so that no implementation pays for bringing the source and its
          // destination into the caches, whatever ran before it.
          for (int warmUp = 0; warmUp < kWarmUpPasses; ++warmUp) convert(dst.get());
          for (auto _ : state) {
            convert(dst.get());
            benchmark::DoNotOptimize(dst.get());
            benchmark::ClobberMemory();
          }
          state.counters["Mpix/s"] = benchmark::Counter(
              double(src.width) * src.height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
        })->Unit(benchmark::kMicrosecond);
      }
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter.results);
  return 0;
}
