// C entry points that drive one process-wide session manager, created when the library is
// loaded. Each does nothing (returns 0) when that manager does not exist.
#pragma once

#include "vantrel/live_types.h"

extern "C" {
int Live_Initialize(int channels, int threads);
int Live_Connect(const char* server, unsigned short port, unsigned long channel,
                 _IStreamReceiver* receiver, platform::HWND window, const char* user,
                 const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
                 long notifyThreadId);
void Live_Disconnect(int channel);
int Live_InitializeSendAudio(int channel, int bitsPerSample);
void Live_SendAudio(int channel, char* data, int length);
void Live_SetRecorder(_IRecorder* recorder);
void Live_GetVideoInfo(int channel, unsigned short* frames, unsigned long* bytes);
}
