/*
 * Checks a detached signature over a file's bytes with OpenSSL's EVP interface. The key is parsed
 * from PEM text in memory, the file is streamed through SHA-256 in blocks, and the signature is
 * judged only after the last block. Every failure on the way gives the same false, without a log
 * line.
 */
#include "agent/services/installer_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace tvlx::agent {

bool VerifyInstallerSignature(const std::string& file_path, const std::string& signature,
                              const std::string& public_key_pem) {
  if (signature.empty() || public_key_pem.empty()) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(public_key_pem.data(),
                                                                static_cast<int>(public_key_pem.size())),
                                                BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The key is null when the PEM text does not parse, so it is tested here, before its first use.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return false;
  }
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(file_path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), file.get());
    if (n == 0) break;
    if (EVP_DigestVerifyUpdate(ctx.get(), block.data(), n) != 1) return false;
  }
  // fread returns 0 at the end of the file and on an error alike. Without this test, a read error
  // would pass for the end and the signature would be judged on part of the file.
  if (std::ferror(file.get())) return false;
  // The call can also return 0 or a negative value, so only an exact 1 counts as a match.
  return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size()) == 1;
}

}  // namespace tvlx::agent
