/*
 * Hashes a byte string with one OpenSSL call and spells the digest out in hexadecimal.
 */
#include "sha256.h"

#include <openssl/evp.h>

std::optional<std::string> Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // https://www.openssl.org/docs/man3.0/man3/EVP_Digest.html
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  // High four bits first, so byte 0x3f becomes "3f".
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}
