// The installer's signature, checked before it is offered: a detached
// SHA-256 signature (RSA or EC, as `openssl dgst -sha256 -sign` makes it)
// against the public key the deployment pins in a setting.
#pragma once

#include <string>

namespace tvlx::agent {

// True only when the key parses, the file reads to its end and the
// signature matches.
bool VerifyInstallerSignature(const std::string& file_path, const std::string& signature,
                              const std::string& public_key_pem);

}  // namespace tvlx::agent
