// Writes the packet sequences of a table test as a seed of a fuzz target's corpus, when the
// environment asks for it (CORVANE_WRITE_CORPUS=1): fuzz/corpus/<target>/<case name>.
// Seed layout, read by the fuzz targets of the depacketisers: the description's parameter text,
// a zero byte, then each packet as a 16-bit big-endian length and its bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::test {

inline void WriteSeed(const std::string& target, const std::string& name,
                      const std::string& description,
                      const std::vector<std::vector<std::uint8_t>>& packets) {
  const char* wanted = std::getenv("CORVANE_WRITE_CORPUS");
  if (wanted == nullptr || std::string(wanted) != "1") return;
  std::ofstream out(std::string(CORVANE_SOURCE_DIR) + "/fuzz/corpus/" + target + "/" + name,
                    std::ios::binary);
  out.write(description.data(), static_cast<std::streamsize>(description.size()));
  out.put('\0');
  for (const auto& packet : packets) {
    out.put(static_cast<char>(packet.size() >> 8));
    out.put(static_cast<char>(packet.size() & 0xFF));
    out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
  }
}

}  // namespace corvane::test
