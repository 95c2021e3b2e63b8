// The part of a stream receiver's state that its decode worker and the control's thread both
// touch: flags the control sets (freeze, audio, draw size), the stream size the worker set up,
// and the lock that keeps a snapshot and a decode apart.
#pragma once

#include <atomic>
#include <cstdint>
#include "media/undecoded_units.h"
#include "platform/mutex.h"

namespace media {

struct LiveViewState {
  // Written by the control's thread, read by the worker.
  std::atomic<int> drawWidth{0};   // (0, 0): decode but draw nothing
  std::atomic<int> drawHeight{0};
  std::atomic<bool> frozen{false};
  std::atomic<bool> playing{false};
  std::atomic<unsigned> bitsPerSample{0};
  // Audio units not played because their format cannot be (clock rate 0 or out of range,
  // sample size other than 8 or 16 bits); the decode loop counts, anyone reads.
  std::atomic<std::uint32_t> refusedAudioUnits{0};
  // Decoding held until the next key frame: set on freezing, by a draw-mode change and during a
  // snapshot; cleared by the worker at a key frame when not frozen.
  std::atomic<bool> pause{false};

  // Written by the worker (and reset by StopLive after it ended); read by snapshots. (0, 0)
  // makes the next key frame set decoder and renderer up.
  std::atomic<int> pictureWidth{0};
  std::atomic<int> pictureHeight{0};
  // Bits per pixel of the renderer's pictures; kept across live views.
  std::atomic<int> displayDepth{0};

  // Held by the worker while it sets up, decodes, converts or draws, and by a snapshot while
  // it copies the latest picture: the two never use the decoder at once.
  platform::Mutex decodeLock;
  // The decoder holds a converted picture.
  bool havePicture GUARDED_BY(decodeLock) = false;
  // Units shown as they are and not decoded yet; a snapshot decodes them first.
  UndecodedUnits undecoded GUARDED_BY(decodeLock);

  // Worker only: the draw mode seen last; starts as the settings' draw mode.
  int drawModeAtStart = 0;

  // The live view stopped (the worker has ended): flags and the stream size are cleared; draw
  // size, depth, audio format and the last draw mode are kept.
  void ResetForStop() {
    frozen = false;
    pause = false;
    playing = false;
    pictureWidth = 0;
    pictureHeight = 0;
    platform::MutexLock lock(decodeLock);
    havePicture = false;
    undecoded.Clear();
  }
};

}  // namespace media
