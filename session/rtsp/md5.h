// MD5 (RFC 1321), only for HTTP Digest authentication responses; not for anything that needs
// collision resistance.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

std::array<std::uint8_t, 16> Md5(std::string_view data);

// The digest as 32 lowercase hexadecimal characters, as Digest authentication writes it.
std::string Md5Hex(std::string_view data);
