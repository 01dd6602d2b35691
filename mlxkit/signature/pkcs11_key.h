// A private key on a PKCS#11 token or HSM, named by an RFC 7512 URI: through
// OpenSSL's pkcs11 engine on Linux (pkcs11_key_engine.cpp); the Windows build
// has no engines and refuses (pkcs11_key_none.cpp).
#pragma once

#include <openssl/types.h>

#include <string>

namespace mlx::kit {

// The key; `pin` null when none was given (the URI may hold one). Null with
// `why` otherwise. Never asks on the terminal.
EVP_PKEY* LoadPkcs11Key(const char* uri, const std::string* pin, std::string& why);

}  // namespace mlx::kit
