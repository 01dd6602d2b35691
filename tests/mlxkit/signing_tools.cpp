// osslsigncode run as a process for the seal tests, with the fixed certificates.
#include "signing_tools.h"

#include <string>

namespace mlx::test {
namespace fs = std::filesystem;

const TestCertificates& FixedCertificates() {
  static const TestCertificates made = [] {
    TestCertificates c;
    const fs::path dir = BuiltPath("MLX_TEST_CERTIFICATES", MLX_TEST_CERTIFICATES);
    c.cert = dir / "signer.pem";
    c.key = dir / "signer.key";
    c.tsa_cert = dir / "tsa.pem";
    c.tsa_key = dir / "tsa.key";
    c.made = fs::is_regular_file(c.cert) && fs::is_regular_file(c.key) &&
             fs::is_regular_file(c.tsa_cert) && fs::is_regular_file(c.tsa_key);
    return c;
  }();
  return made;
}

ProcessResult Osslsigncode(const std::vector<std::string>& args) {
  return RunCommand({.program = MLX_OSSLSIGNCODE, .args = args, .cwd = {}});
}

ProcessResult Sign(const TestCertificate& c, const fs::path& in, const fs::path& out, bool timestamp) {
  std::vector<std::string> args{"sign",         "-certs", c.cert.string(),   "-key",
                                c.key.string(), "-n",     "mlxkit seal test"};
  if (timestamp) {
    args.insert(args.end(), {"-TSA-certs", c.tsa_cert.string(), "-TSA-key", c.tsa_key.string()});
  }
  args.insert(args.end(), {"-in", in.string(), "-out", out.string()});
  return Osslsigncode(args);
}

ProcessResult AddBlob(const fs::path& in, const fs::path& out) {
  return Osslsigncode({"add", "-addUnauthenticatedBlob", "-in", in.string(), "-out", out.string()});
}

ProcessResult Verify(const TestCertificate& c, const fs::path& file) {
  return Osslsigncode({"verify", "-CAfile", c.cert.string(), "-TSA-CAfile", c.tsa_cert.string(),
                       "-in", file.string()});
}

bool CanTimestampOffline() {
  const ProcessResult r = Osslsigncode({"--help"});
  return (r.out + r.err).find("-TSA-certs") != std::string::npos;
}

}  // namespace mlx::test
