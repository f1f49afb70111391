// SHA-256 of a byte string, for the provenance digests of the region table's inputs.
// The digest is libcrypto's (OpenSSL EVP); only the hexadecimal form is ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Lower-case hexadecimal SHA-256 digest (64 characters) of `bytes`; nullopt when the library fails.
std::optional<std::string> Sha256Hex(std::string_view bytes);
