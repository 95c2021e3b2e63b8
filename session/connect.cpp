// The connect sequence.
#include "vantrel/vantrel.h"

#include "live_channel.h"

int CVantrel::Connect(const char* server, unsigned short port, unsigned long channel,
                      _IStreamReceiver* receiver, platform::HWND window, const char* user,
                      const char* password, LIVE_CONNECTION_METHOD method, int asyncConnect,
                      long notifyThreadId) {
  (void)port, (void)receiver, (void)window, (void)user, (void)password, (void)method,
      (void)asyncConnect, (void)notifyThreadId;
  if (server == nullptr || channel >= channelCount_) return 0;
  Disconnect(channel);
  LiveChannel* slot = Slot(channel);
  if (!slot) return 0;
  std::lock_guard lock(slot->lock);
  slot->lastConnectError = "connecting is not available in this build";
  return 0;
}
