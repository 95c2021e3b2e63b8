// Base64 (standard alphabet, "=" padding, no line breaks), used for the Basic authorization
// value and for the requests sent over the HTTP tunnel's POST connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view data);

// Decodes text made of whole 4-character groups. Groups may carry their own padding, so the
// concatenation of separately encoded texts (one per tunnelled request) decodes as a whole.
// Returns nothing for any character outside the alphabet or a length that is not a multiple of 4.
std::optional<std::string> Base64Decode(std::string_view text);

// Base64 as cameras write parameter sets in a description: the "=" padding may be missing.
std::optional<std::string> Base64DecodeUnpadded(std::string_view text);
