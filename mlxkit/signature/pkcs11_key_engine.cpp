// LoadPkcs11Key on Linux, through OpenSSL's pkcs11 engine (Debian's
// libengine-pkcs11-openssl, libp11), which reaches the token's module
// through p11-kit or the URI's module-path. The engine interface is
// deprecated in OpenSSL 3, and bookworm has no pkcs11 provider: it is the
// way Debian 12 has.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/ui.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "mlxkit/signature/pkcs11_key.h"

namespace mlx::kit {
namespace {

std::string LastError() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

EVP_PKEY* LoadPkcs11Key(const char* uri, const std::string* pin, std::string& why) {
  ERR_clear_error();
  // Loaded once and kept: the key works through it until the process ends.
  static ENGINE* const engine = [] {
    ENGINE_load_builtin_engines();
    ENGINE* e = ENGINE_by_id("pkcs11");
    if (e != nullptr && ENGINE_init(e) != 1) {
      ENGINE_free(e);
      e = nullptr;
    }
    return e;
  }();
  if (engine == nullptr) {
    why = "OpenSSL's pkcs11 engine cannot be loaded (Debian: libengine-pkcs11-openssl): " +
          LastError();
    return nullptr;
  }
  if (pin != nullptr && ENGINE_ctrl_cmd_string(engine, "PIN", pin->c_str(), 0) != 1) {
    why = "the PIN cannot be given to the engine: " + LastError();
    return nullptr;
  }
  // UI_null: never a prompt on the terminal; a PIN comes from the URI or
  // the password options. The engine prints its own lines on standard
  // error, the URI with its PIN among them: they go nowhere, and the
  // command says what failed.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  EVP_PKEY* key = ENGINE_load_private_key(engine, uri, const_cast<UI_METHOD*>(UI_null()), nullptr);
  std::fflush(stderr);
  if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
  if (saved >= 0) close(saved);
  if (null >= 0) close(null);
  if (key == nullptr) {
    why = "the token gives no private key for this URI (wrong URI or PIN?): " + LastError();
    return nullptr;
  }
  return key;
}

}  // namespace mlx::kit
