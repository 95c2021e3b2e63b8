// A session of the library against a server of the test, with what it delivered.
#pragma once

#include "vantrel/vantrel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace testsupport {

class CollectingReceiver final : public _IStreamReceiver {
 public:
  void OnFrame(const LIVE_FRAME* f) override {
    {
      std::lock_guard lock(mutex_);
      ++units_[f->kind];
      lastKind_ = f->kind;
      const bool video = f->kind == LIVE_CODEC_MPEG4 || f->kind == LIVE_CODEC_H264 ||
                         f->kind == LIVE_CODEC_H265 || f->kind == LIVE_CODEC_JPEG;
      if (video) {
        width_ = f->width;
        height_ = f->height;
        frameTypes_.insert(f->frameType);
        if (f->kind != LIVE_CODEC_JPEG && video_.size() < kMaxKeptVideo) {
          video_.append(reinterpret_cast<const char*>(f->data), f->length);
        }
        if (f->kind == LIVE_CODEC_JPEG && lastPicture_.empty()) {
          lastPicture_.assign(reinterpret_cast<const char*>(f->data), f->length);
        }
      } else {
        audioBits_ = f->bitsPerSample;
        audioRate_ = f->clockRate;
        audioBytes_ += f->length;
      }
    }
    changed_.notify_all();
  }

  bool WaitFor(std::uint32_t kind, int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return units_[kind] >= count; });
  }
  int Units(std::uint32_t kind) {
    std::lock_guard lock(mutex_);
    return units_[kind];
  }
  std::pair<int, int> Size() {
    std::lock_guard lock(mutex_);
    return {width_, height_};
  }
  std::set<int> FrameTypes() {
    std::lock_guard lock(mutex_);
    return frameTypes_;
  }
  std::pair<std::uint32_t, std::uint32_t> AudioFormat() {
    std::lock_guard lock(mutex_);
    return {audioBits_, audioRate_};
  }
  // Writes the video received so far (or the first JPEG picture) to a file.
  std::string SaveVideo(const std::string& name) {
    std::lock_guard lock(mutex_);
    const std::string path = ::testing::TempDir() + name;
    std::ofstream out(path, std::ios::binary);
    const std::string& bytes = lastKind_ == LIVE_CODEC_JPEG ? lastPicture_ : video_;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  static constexpr std::size_t kMaxKeptVideo = 8 << 20;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, int> units_;
  std::uint32_t lastKind_ = 0;
  int width_ = 0, height_ = 0;
  std::set<int> frameTypes_;
  std::string video_, lastPicture_;
  std::uint32_t audioBits_ = 0, audioRate_ = 0;
  std::size_t audioBytes_ = 0;
};

// Output of a shell command and its exit status.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  std::string text;
  while (std::fgets(buffer, sizeof buffer, p)) text += buffer;
  const int status = pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Frames ffmpeg decodes from a file without error (-1 when it reports an error).
inline int DecodedFrames(const std::string& path) {
  std::string out;
  if (RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                 "stream=nb_read_frames -of csv=p=0 '" + path + "' 2>&1",
                 &out) != 0) {
    return -1;
  }
  try {
    return std::stoi(out);
  } catch (...) {
    return -1;
  }
}

// A short MPEG-4 clip for the demo camera's /mpeg4 mount, made once per test program.
inline std::string Mpeg4Clip() {
  static const std::string path = [] {
    const std::string p = ::testing::TempDir() + "corvane-clip-" + std::to_string(getpid()) + ".m4v";
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=704x480:rate=25 -t 10 -c:v mpeg4 "
               "-g 25 -b:v 1500k -f m4v '" + p + "'");
    return p;
  }();
  return path;
}

inline void UseTestLogRoot() { setenv("VANTREL_LOG_ROOT", ::testing::TempDir().c_str(), 1); }

}  // namespace testsupport
