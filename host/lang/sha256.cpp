// SHA-256 of an in-memory message, by OpenSSL's libcrypto (which libcurl
// already brings into the process).
#include "sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace tarsk::lang {

std::string sha256_hex(const void *data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // Fails only when libcrypto cannot allocate, as the host's own allocator
  // aborts then.
  if (EVP_Digest(data, length, digest, &digest_length, EVP_sha256(), nullptr) != 1) std::abort();
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest_length);
  for (unsigned int i = 0; i < digest_length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace tarsk::lang
