// LoadPkcs11Key in mlxkit.exe: its libcrypto is built without engines, and
// Windows keys come from the certificate store instead.
#include "mlxkit/signature/pkcs11_key.h"

namespace mlx::kit {

EVP_PKEY* LoadPkcs11Key(const char*, const std::string*, std::string& why) {
  why = "mlxkit.exe takes no PKCS#11 URIs (--pkcs11 is for mlxkit on Linux)";
  return nullptr;
}

}  // namespace mlx::kit
