// The exported manager: every operation goes to the session manager behind it.
#include "vantrel/vantrel.h"

#include "manager/session_manager.h"
#include "rtp/audio_packet.h"

CVantrel::CVantrel() : manager_(std::make_unique<SessionManager>()) {}

CVantrel::~CVantrel() = default;

int CVantrel::Initialize(unsigned long channels, unsigned long threads) {
  return manager_->Initialize(channels, threads);
}

int CVantrel::Connect(const char* server, unsigned short port, unsigned long channel,
                      _IStreamReceiver* receiver, platform::HWND window, const char* user,
                      const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
                      long notifyThreadId) {
  return manager_->Connect(server, port, channel, receiver, window, user, password, method,
                           asyncConnect, notifyThreadId);
}

int CVantrel::Connect(const char* server, unsigned short port, unsigned long channel,
                      _IStreamReceiver* receiver, platform::HWND window, const char* user,
                      const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
                      long notifyThreadId, const LiveConnectOptions& options) {
  return manager_->Connect(server, port, channel, receiver, window, user, password, method,
                           asyncConnect, notifyThreadId, &options);
}

void CVantrel::Disconnect(unsigned long channel) { manager_->Disconnect(channel); }

void CVantrel::Destroy() { manager_->Destroy(); }

unsigned long CVantrel::GetNumberOfChannel() const { return manager_->GetNumberOfChannel(); }

void CVantrel::SetRecvBufferSize(unsigned long size) { manager_->SetRecvBufferSize(size); }

int CVantrel::GetVideoInfo(unsigned long channel, unsigned short* frames, unsigned long* bytes) {
  return manager_->GetVideoInfo(channel, frames, bytes);
}

void CVantrel::SetRecorder(_IRecorder* recorder) { manager_->SetRecorder(recorder); }

std::string CVantrel::GetLastConnectError(unsigned long channel) {
  return manager_->GetLastConnectError(channel);
}

std::vector<LiveDropCount> CVantrel::GetDropCounts(unsigned long channel) {
  return manager_->GetDropCounts(channel);
}

LiveReception CVantrel::GetReception(unsigned long channel) {
  return manager_->GetReception(channel);
}

int CVantrel::InitializeSendAudio(unsigned long channel, unsigned short bitsPerSample) {
  return manager_->InitializeSendAudio(channel, bitsPerSample);
}

void CVantrel::SendAudio(unsigned long channel, char* data, unsigned long length) {
  manager_->SendAudio(channel, data, length);
}

void CVantrel::SwapAudioData(unsigned char* data, unsigned long length) {
  ::SwapAudioData(data, length);
}
