// The outside tools of the seal tests: osslsigncode signs, adds to and
// verifies programs with the fixed test certificates, which the CTest fixture
// mlxkit_seal_certificates makes from keys/ before these tests run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "command_runner.h"

namespace mlx::test {

struct TestCertificate {
  std::filesystem::path cert, key;          // the signer, self-signed
  std::filesystem::path tsa_cert, tsa_key;  // a time-stamping authority, self-signed
};

// The fixture's certificates; `made` says whether all four files are there.
struct TestCertificates : TestCertificate {
  bool made = false;
};
const TestCertificates& FixedCertificates();

ProcessResult Osslsigncode(const std::vector<std::string>& args);

// osslsigncode sign; with `timestamp`, stamped by the certificate's own TSA
// (offline). `out` must not exist yet.
ProcessResult Sign(const TestCertificate& c, const std::filesystem::path& in,
             const std::filesystem::path& out, bool timestamp = false);
// osslsigncode add -addUnauthenticatedBlob.
ProcessResult AddBlob(const std::filesystem::path& in, const std::filesystem::path& out);
// osslsigncode verify against the test certificates; exit 0 when valid.
ProcessResult Verify(const TestCertificate& c, const std::filesystem::path& file);

// Whether this osslsigncode can time-stamp without a server (-TSA-certs).
bool CanTimestampOffline();

}  // namespace mlx::test
