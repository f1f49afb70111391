// SHA-256 of a byte string (FIPS 180-4), for the provenance digests of the region table's inputs.
#pragma once

#include <string>
#include <string_view>

/// Lower-case hexadecimal SHA-256 digest (64 characters) of `bytes`.
std::string Sha256Hex(std::string_view bytes);
