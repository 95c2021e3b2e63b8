// Feeding a depacketiser of the session library as its receive path does, for its tests.
#pragma once

#include "rtp/depacketize_result.h"
#include "rtp/rtp_packet.h"
#include "support/rtp_wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::test {

// Parses `wire` as an RTP packet and pushes it; the unit it completes is added to `units`.
// The result's reason (nullptr when there is none).
template <class Depacketizer>
const char* PushRtp(Depacketizer& depacketizer, const Bytes& wire, std::vector<Bytes>& units) {
  CRTPPacket view;
  if (!view.Parse(wire.data(), wire.size())) {
    ADD_FAILURE() << "not an RTP packet (" << wire.size() << " bytes)";
    return nullptr;
  }
  const DepacketizeResult result = depacketizer.Push(view);
  if (result.status == DepacketizeStatus::kUnit) {
    const auto unit = depacketizer.Unit();
    units.emplace_back(unit.begin(), unit.end());
  }
  return result.reason;
}

}  // namespace corvane::test
