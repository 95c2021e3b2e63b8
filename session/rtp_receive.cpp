// RTP reception over UDP and in the interleaved TCP stream.
#include "vantrel/vantrel.h"

#include "live_channel.h"

int CVantrel::ReceiveRTP(LiveChannel&, const unsigned char*, std::size_t) { return 0; }

int CVantrel::ReceiveRTPTCP(LiveChannel&, const unsigned char*, std::size_t) { return 0; }
