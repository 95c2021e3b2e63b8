// RTCP of a slot's session as a receiver: the video media's reception statistics, a compound
// receiver report every kRtcpReportSeconds (rtp/rtcp.h) and a BYE when the session closes, sent
// to the server's RTCP port over UDP or on the RTCP channel of an interleaved TCP session.
// Servers and cameras that end sessions without RTCP from the client keep playing.
#pragma once

#include "manager/live_channel.h"

#include <cstdint>
#include <span>

struct CRTPPacket;
class CSessionDescription;

// Set up when the session becomes active; `method` is the session's connection method. The
// HTTP tunnel sends no RTCP (its POST connection carries base64 requests only).
void PrepareRtcp(LiveChannel& slot, const CSessionDescription& description, int method)
    REQUIRES(slot.lock);
// A video RTP packet of the session was accepted.
void NoteRtpForReports(LiveChannel& slot, const CRTPPacket& packet) REQUIRES(slot.lock);
// An RTCP packet from the server (the RTCP socket, or an odd interleaved channel).
void NoteRtcpFromServer(LiveChannel& slot, std::span<const std::uint8_t> packet)
    REQUIRES(slot.lock);
// The periodic report; from the supervision pass (takes the slot lock).
void SendReceiverReport(LiveChannel& slot);
// The BYE, once per session: on the strand before the manager closes the RTSP connection, and
// from Close before the other sockets go. Sent without waiting, or not at all; inside an RTSPS
// session's TLS connection only from the slot's own thread (the teardown on the strand).
void SendBye(LiveChannel& slot) REQUIRES(slot.lock);
