#include "manager/live_channel.h"

void LiveSocket::CloseSocket() {
  boost::system::error_code ignored;
  if (tcp && tcp->is_open()) {
    tcp->shutdown(boost::asio::socket_base::shutdown_both, ignored);
    tcp->close(ignored);
  }
  if (udp && udp->is_open()) udp->close(ignored);
}

void LiveChannel::ResetSession() {
  active = 0;
  connectingSocket = -1;
  rtspClient.reset();  // before the sender it points to
  requestSender.reset();
  writeQueue.reset();
  rtspEntry.reset();
  secondEntry.reset();
  thirdEntry.reset();
  mpeg4 = {};
  frameCounter = 0;
  videoSequence = 0;
  byteCounter = 0;
  videoSsrc = 0;
  tcpStream.reset();
  receiver = nullptr;
  keepAliveCounter = 0;
  keepAlivePasses = 32;
  unansweredOptions = 0;
  keepAliveRenewed = false;
  lastReceiveTime = 0;
  notifyThread = 0;
  notifyWindow = nullptr;
  closeReason = LIVE_CLOSE_REQUESTED;
  audioSsrc = 0;
  talkBackSequence = 0;
  talkBackDestination = {};
  talkBackEnabled = 0;
  talkBackBits = 0;
  talkBackTimestamp = 0;
  talkBackChannel = 0;
  selectedMedia = 0;
  h264.reset();
  jpeg.reset();
  audio.reset();
  videoSsrcLearn = false;
  audioSsrcLearn = false;
  frame = {};
  connector.reset();
}
