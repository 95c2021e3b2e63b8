// The fragmented NAL unit open in a picture in assembly (H.264 FU-A, H.265 FU): its rebuilt
// header and the fragments' bytes go into the picture as they come; one whose end is lost is
// taken out of the picture again. One per picture in assembly (PictureAssembly holds it).
//
// Usage:
//   fragment_.Add(picture_, start, end, rest, [&] { AppendNal(header); }, "FU-A ... start");
//   fragment_.Drop(picture_);  // a packet that is no fragment, the picture's end, or its drop
#pragma once

#include "rtp/depacketize_result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class FragmentAssembly {
 public:
  // One fragment: `start` opens the unit (a unit still open lost its end and is dropped first)
  // and `appendHeader()` writes its NAL unit header; `rest`, the fragment's bytes, follow. A
  // continuation without an open unit lost its start and is dropped with `lostStart` (glued to
  // the unit before, it would corrupt that unit).
  template <typename AppendHeader>
  DepacketizeResult Add(std::string& picture, bool start, bool end,
                        std::span<const std::uint8_t> rest, AppendHeader appendHeader,
                        const char* lostStart) {
    if (start) {
      Drop(picture);
      open_ = true;
      start_ = picture.size();
      appendHeader();
    } else if (!open_) {
      return DepacketizeResult::Dropped(lostStart);
    }
    picture.append(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (end) open_ = false;
    return DepacketizeResult::NeedMore();
  }

  // The open unit, if any, lost its end: it is taken out of the picture.
  void Drop(std::string& picture) {
    if (!open_) return;
    picture.resize(start_);
    open_ = false;
  }

 private:
  bool open_ = false;
  std::size_t start_ = 0;  // where the open unit's NAL unit begins in the picture
};
