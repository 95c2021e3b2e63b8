// One lock for the whole process around opening and closing SDL audio devices: SDL's device
// list and its audio subsystem's reference count are not safe to change from two threads at
// once (a player reopening on a decode worker while the UI thread opens the microphone).
// Held only around SDL_InitSubSystem + SDL_OpenAudioDevice and SDL_CloseAudioDevice +
// SDL_QuitSubSystem; the audio callbacks never take it.
#pragma once

#include <mutex>

namespace platform {

std::mutex& AudioDeviceLock();

}  // namespace platform
