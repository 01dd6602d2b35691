// Shared pieces of the operation tests: settings with a password, and the
// compiled program as the format lays it out, built independently of the
// operations.
#pragma once

#include <cstring>
#include <string>

#include "memory_host.h"
#include "packaging/digest.h"
#include "packaging/settings.h"

namespace mlx::test {

inline constexpr size_t kTemplate32Size = 28672;
inline constexpr size_t kTemplate16Size = 37376;

// The settings as a front end leaves them: password in place, digest run.
inline PackagingSettings Settings(const std::string& password, uint32_t template_choice = 1) {
  PackagingSettings s;
  s.template_choice = template_choice;
  std::memcpy(s.password, password.c_str(), password.size() + 1);
  RunDigestStep(s);
  return s;
}

// Forward scrambling byte by byte, as the format defines it.
inline Bytes ReferenceScramble(Bytes body) {
  uint8_t k = 110;
  for (auto& b : body) {
    b = static_cast<uint8_t>(static_cast<uint8_t>(b - static_cast<uint8_t>(k + 680)) ^ k);
    k = static_cast<uint8_t>(k + 115);
  }
  return body;
}

inline void PutLe32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Template, body and the 64-byte trailer written field by field.
inline Bytes ReferenceProgram(const Bytes& tmpl, const Bytes& script, const PackagingSettings& s) {
  Bytes out = tmpl;
  const Bytes body = s.scrambling == 1 ? ReferenceScramble(script) : script;
  out.insert(out.end(), body.begin(), body.end());
  Bytes trailer(64, 0);
  trailer[1] = 1;
  PutLe32(trailer, 2, static_cast<uint32_t>(tmpl.size()));
  PutLe32(trailer, 6, static_cast<uint32_t>(script.size()));
  trailer[10] = 8;
  trailer[11] = 1;
  trailer[12] = static_cast<uint8_t>(s.password_flags);
  trailer[13] = static_cast<uint8_t>(s.password_flags >> 8);
  trailer[14] = s.scrambling;
  std::memcpy(trailer.data() + 51, s.digest, 8);
  std::memcpy(trailer.data() + 59, "MXHDR", 5);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A host with both templates and nothing else.
inline void AddTemplates(MemoryHost& host) {
  host.templates[5010] = FakeTemplate(kTemplate32Size);
  host.templates[5000] = FakeTemplate(kTemplate16Size);
}

}  // namespace mlx::test
