/*
 * Closes a session's sockets and clears a slot's session state group by group. CloseSocket shuts
 * down and closes whichever TCP, UDP or TLS handles exist, ignoring their errors. ResetSession
 * keeps the locks and the connect generation, and FailConnect records the reason under the slot
 * lock.
 */
#include "manager/live_channel.h"

void LiveSocket::CloseSocket() {
  boost::system::error_code ignored;
  if (tcp && tcp->is_open()) {
    tcp->shutdown(boost::asio::socket_base::shutdown_both, ignored);
    tcp->close(ignored);
  }
  if (udp && udp->is_open()) udp->close(ignored);
  if (tls) tls->Close();
}

void LiveChannel::Links::Clear() {
  rtspClient.reset();  // before the sender it points to
  requestSender.reset();
  writeQueue.reset();
  rtspEntry.reset();
  secondEntry.reset();
  thirdEntry.reset();
  receiver = nullptr;
  notifyThread = 0;
  notifyWindow = nullptr;
}

void LiveChannel::Figures::Clear() {
  frameCounter = 0;
  byteCounter = 0;
  lastReceiveTime = 0;
}

void LiveChannel::TalkBack::Clear() {
  sequence = 0;
  destination = {};
  bits = 0;
  timestamp = 0;
  channel = 0;
}

void LiveChannel::ResetSession() {
  active = 0;
  connectingSocket = -1;
  links.Clear();
  receive = {};
  figures.Clear();
  supervision = {};
  talkBack.Clear();
  talkBackEnabled = 0;
  closeReason = LIVE_CLOSE_REQUESTED;
  playingMethod = 0;
  connector.reset();
}

int LiveChannel::FailConnect(std::string why) {
  vantrel::MutexLock guard(lock);
  // Stored under `lock`, the lock that guards lastConnectError.
  lastConnectError = std::move(why);
  return 0;
}
