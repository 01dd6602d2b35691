// LoadStoreSigner in mlxkit on Linux: there is no Windows certificate store.
#include "mlxkit/signature/store_key.h"

namespace mlx::kit {

KeyLoad LoadStoreSigner(const char*, SignerKey&, std::string& why) {
  why = "there is no Windows certificate store here (--thumbprint is for mlxkit.exe on "
        "Windows); export the certificate with its key to a .pfx for --pfx";
  return KeyLoad::kFailed;
}

}  // namespace mlx::kit
