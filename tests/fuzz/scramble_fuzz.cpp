// Digest and scrambling: any password up to 63 bytes and any body survive a
// forward pass in one chunking and an inverse pass in another.
#include <cstdint>
#include <cstring>
#include <vector>

#include "packaging/digest.h"
#include "packaging/scramble.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first three bytes pick the password length (0 to kPasswordMax), the forward chunk (1 to
  // 256) and the inverse chunk (1 plus a multiple of 67, up to 17,086); then come the password
  // bytes, and the rest is the body.
  const size_t password_length = data[0] % (mlx::kPasswordMax + 1);
  const size_t forward_chunk = 1 + data[1];
  const size_t inverse_chunk = 1 + data[2] * 67u;
  data += 3;
  size -= 3;
  // An input too short to hold the chosen password is skipped.
  if (password_length > size) return 0;

  mlx::PackagingSettings settings;
  std::memcpy(settings.password, data, password_length);
  mlx::RunDigestStep(settings);
  const size_t text_length = strnlen(settings.password, mlx::kPasswordStore);
  FUZZ_CHECK(text_length <= mlx::kPasswordMax);
  FUZZ_CHECK((settings.password_flags == 1) == (text_length > 0));
  FUZZ_CHECK(settings.scrambling == (text_length > 0 ? 1 : 0));

  const std::vector<uint8_t> plain(data + password_length, data + size);
  std::vector<uint8_t> body = plain;
  uint8_t key = mlx::kKeyStart;
  for (size_t at = 0; at < body.size(); at += forward_chunk) {
    mlx::ScrambleForward(body.data() + at, std::min(forward_chunk, body.size() - at), key);
  }
  // Whatever the chunking, the key must advance by kKeyStep per byte and wrap at 256: a 10-byte
  // body ends at kKeyStart + 10 * kKeyStep.
  FUZZ_CHECK(key == static_cast<uint8_t>(mlx::kKeyStart + mlx::kKeyStep * body.size()));
  // Restarting at kKeyStart lets the inverse pass, cut at other boundaries, see the same key
  // sequence.
  key = mlx::kKeyStart;
  for (size_t at = 0; at < body.size(); at += inverse_chunk) {
    mlx::ScrambleInverse(body.data() + at, std::min(inverse_chunk, body.size() - at), key);
  }
  FUZZ_CHECK(body == plain);
  return 0;
}
