// The outside tools of the seal tests: osslsigncode signs, adds to and
// verifies programs with the fixed test certificates, and the local
// time-stamp server, which the CTest fixture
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

// The local RFC 3161 server of tsa_server.py in one mode ("ok", "close",
// "status500", "digest", "nonce"), for one test: started with its standard
// input a pipe, ready once it has printed its port, ended by closing that
// pipe. It signs with the fixed TSA certificate.
class TsaServer {
 public:
  TsaServer(const std::string& mode, const std::filesystem::path& work);
  ~TsaServer();
  TsaServer(const TsaServer&) = delete;
  TsaServer& operator=(const TsaServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + port_ + "/"; }
  bool started() const { return !port_.empty(); }

 private:
  int pid_ = -1;
  int stdin_ = -1;
  std::string port_;
};

// A port on 127.0.0.1 bound and not listening: a connection is refused.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace mlx::test
