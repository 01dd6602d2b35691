// A signer from the Windows certificate store, chosen by its SHA-1
// thumbprint: the certificate and its chain from the store, its private key
// used where it lies, through CNG or CryptoAPI (store_key_windows.cpp), so
// that a smart card or token asks for its PIN as it does for Windows' own
// tools. mlxkit on Linux has no such store and refuses (store_key_none.cpp).
#pragma once

#include <string>

#include "mlxkit/signature/authenticode.h"
#include "mlxkit/signature/external_key.h"

namespace mlx::kit {

// The certificate whose SHA-1 thumbprint `thumbprint` gives (ParseThumbprint) in the current user's "MY" store, or else
// in the local machine's; its chain as Windows builds it (signer first, a
// self-signed root left out unless it is the signer). `why` says what is
// wrong when not kLoaded.
KeyLoad LoadStoreSigner(const char* thumbprint, SignerKey& signer, std::string& why);

}  // namespace mlx::kit
