// The C exports and the process-wide manager, made at the first load of the library and
// destroyed when the last load goes.
#include "vantrel/live_api.h"
#include "vantrel/vantrel.h"

#include "sync/mutex.h"

namespace {

vantrel::Mutex g_attachMutex;
int g_attachCount GUARDED_BY(g_attachMutex) = 0;
// Written under g_attachMutex at the first load and the last unload, when no export can run;
// read by the exports without it.
CVantrel* g_manager = nullptr;

__attribute__((constructor)) void ProcessAttach() {
  vantrel::MutexLock lock(g_attachMutex);
  if (g_attachCount++ == 0) g_manager = new CVantrel;
}

__attribute__((destructor)) void ProcessDetach() {
  vantrel::MutexLock lock(g_attachMutex);
  if (--g_attachCount == 0) {
    delete g_manager;
    g_manager = nullptr;
  }
}

}  // namespace

extern "C" {

int Live_Initialize(int channels, int threads) {
  return g_manager ? g_manager->Initialize(static_cast<unsigned long>(channels),
                                           static_cast<unsigned long>(threads))
                   : 0;
}

int Live_Connect(const char* server, unsigned short port, unsigned long channel,
                 _IStreamReceiver* receiver, platform::HWND window, const char* user,
                 const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
                 long notifyThreadId) {
  return g_manager ? g_manager->Connect(server, port, channel, receiver, window, user, password,
                                        method, asyncConnect, notifyThreadId)
                   : 0;
}

void Live_Disconnect(int channel) {
  if (g_manager && channel >= 0) g_manager->Disconnect(static_cast<unsigned long>(channel));
}

int Live_InitializeSendAudio(int channel, int bitsPerSample) {
  if (!g_manager || channel < 0 || bitsPerSample < 0 || bitsPerSample > 0xFFFF) return 0;
  return g_manager->InitializeSendAudio(static_cast<unsigned long>(channel),
                                        static_cast<unsigned short>(bitsPerSample));
}

void Live_SendAudio(int channel, char* data, int length) {
  if (!g_manager || channel < 0 || length < 0) return;
  g_manager->SendAudio(static_cast<unsigned long>(channel), data,
                       static_cast<unsigned long>(length));
}

void Live_SetRecorder(_IRecorder* recorder) {
  if (g_manager) g_manager->SetRecorder(recorder);
}

void Live_GetVideoInfo(int channel, unsigned short* frames, unsigned long* bytes) {
  if (!g_manager || channel < 0) {
    if (frames) *frames = 0;
    if (bytes) *bytes = 0;
    return;
  }
  g_manager->GetVideoInfo(static_cast<unsigned long>(channel), frames, bytes);
}

}  // extern "C"
