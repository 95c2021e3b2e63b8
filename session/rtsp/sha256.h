// SHA-256 (FIPS 180-4), for RFC 7616 Digest authentication with algorithm SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

std::array<std::uint8_t, 32> Sha256(std::string_view data);

// The digest as 64 lowercase hexadecimal characters.
std::string Sha256Hex(std::string_view data);
