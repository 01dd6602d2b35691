// openssl and osslsigncode run as processes for the seal tests.
#include "signing_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace mlx::test {
namespace fs = std::filesystem;

namespace {

ProcessResult Openssl(const std::vector<std::string>& args) {
  return RunCommand({.program = MLX_OPENSSL, .args = args, .cwd = {}});
}

// A self-signed RSA certificate; `usage` adds an extended key usage.
void MakeCertificate(const fs::path& cert, const fs::path& key, const std::string& subject,
                     const std::string& usage) {
  std::vector<std::string> args{"req",     "-x509",      "-newkey", "rsa:2048",    "-nodes",
                                "-keyout", key.string(), "-out",    cert.string(), "-days",
                                "2",       "-subj",      subject};
  if (!usage.empty()) args.insert(args.end(), {"-addext", "extendedKeyUsage=" + usage});
  const ProcessResult r = Openssl(args);
  ASSERT_EQ(r.status, 0) << "openssl req failed: " << r.err;
}

}  // namespace

const TestCertificate& SharedCertificate(const fs::path& root) {
  static const TestCertificate made = [&root] {
    TestCertificate c;
    // One per process: CTest runs the tests of a program as parallel processes.
    const fs::path dir = FreshDir(root, "certificate-" + std::to_string(getpid()));
    c.cert = dir / "signer.pem";
    c.key = dir / "signer.key";
    c.tsa_cert = dir / "tsa.pem";
    c.tsa_key = dir / "tsa.key";
    MakeCertificate(c.cert, c.key, "/CN=mlxkit seal test signer", "");
    MakeCertificate(c.tsa_cert, c.tsa_key, "/CN=mlxkit seal test TSA", "critical,timeStamping");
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
