// Short test clips made with ffmpeg into a temporary folder, split into access units.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace media::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string MakeTempDir() {
  char pattern[] = "/tmp/corvane-media-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

inline bool FfmpegAvailable() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs ffmpeg on a solid colour ("0x3080C0") and returns the raw elementary stream, empty on
// failure. encoderArgs select the codec and container ("-c:v mpeg4 -f m4v").
inline Bytes MakeClip(const std::string& dir, const std::string& name, const std::string& colour,
                      int width, int height, int frames, const std::string& encoderArgs) {
  const std::string path = dir + "/" + name;
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=" + colour +
                          ":s=" + std::to_string(width) + "x" + std::to_string(height) +
                          ":r=10 -frames:v " + std::to_string(frames) +
                          " -pix_fmt yuv420p " + encoderArgs + " " + path;
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFile(path);
}

inline Bytes MakeH264Clip(const std::string& dir, const std::string& colour, int width, int height,
                          int frames) {
  return MakeClip(dir, "clip.h264", colour, width, height, frames,
                  "-c:v libx264 -bf 0 -g 5 -x264-params aud=1 -f h264");
}

inline Bytes MakeH265Clip(const std::string& dir, const std::string& colour, int width, int height,
                          int frames) {
  return MakeClip(dir, "clip.h265", colour, width, height, frames,
                  "-c:v libx265 -g 5 -x265-params log-level=none:bframes=0:aud=1 -f hevc");
}

inline Bytes MakeMpeg4Clip(const std::string& dir, const std::string& colour, int width, int height,
                           int frames) {
  return MakeClip(dir, "clip.m4v", colour, width, height, frames, "-c:v mpeg4 -bf 0 -g 5 -f m4v");
}

// Offsets of the three-byte start codes 00 00 01 whose next byte satisfies `marks`.
template <typename Pred>
std::vector<std::size_t> StartCodes(const Bytes& s, Pred marks) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && marks(s[i + 3])) at.push_back(i);
  return at;
}

// Cuts the stream before each mark; what precedes the first mark goes with the first unit.
inline std::vector<Bytes> SplitAt(const Bytes& stream, std::vector<std::size_t> cuts) {
  std::vector<Bytes> units;
  if (cuts.empty()) return units;
  cuts.front() = 0;
  cuts.push_back(stream.size());
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
    units.emplace_back(stream.begin() + cuts[i], stream.begin() + cuts[i + 1]);
  return units;
}

// H.264: one access unit per access unit delimiter (NAL type 9).
inline std::vector<Bytes> SplitH264(const Bytes& stream) {
  return SplitAt(stream, StartCodes(stream, [](std::uint8_t b) { return (b & 0x1F) == 9; }));
}

// H.265: one access unit per access unit delimiter (NAL type 35).
inline std::vector<Bytes> SplitH265(const Bytes& stream) {
  return SplitAt(stream, StartCodes(stream, [](std::uint8_t b) { return ((b >> 1) & 0x3F) == 35; }));
}

// MPEG-4 Part 2: one access unit per VOP start code (00 00 01 B6); headers go with the first.
inline std::vector<Bytes> SplitMpeg4(const Bytes& stream) {
  return SplitAt(stream, StartCodes(stream, [](std::uint8_t b) { return b == 0xB6; }));
}

inline Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace media::testing
