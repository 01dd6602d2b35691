// osslsigncode run as a process for the seal tests, with the fixed certificates.
#include "signing_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace mlx::test {
namespace fs = std::filesystem;

const TestCertificates& FixedCertificates() {
  // The lambda runs once, on the first call. The paths are filled even when a file is missing, and
  // `made` is true only when all four are regular files.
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
  // The help text is searched in both standard output and errors, since the option can be listed
  // in either.
  return (r.out + r.err).find("-TSA-certs") != std::string::npos;
}

TsaServer::TsaServer(const std::string& mode, const fs::path& work) {
  int in[2];
  int out[2];
  // On a pipe failure the server never starts: pid_ stays -1 and port_ stays empty, so started()
  // is false.
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  const auto& c = FixedCertificates();
  const std::string args[] = {MLX_PYTHON, MLX_TSA_SERVER, mode, MLX_OPENSSL,
                              c.tsa_cert.string(), c.tsa_key.string(), work.string()};
  pid_ = fork();
  // The child moves the pipes onto its standard input and output and closes the parent's ends. If
  // execv fails, _exit(127) ends the child without running the test process's exit handlers.
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  // Closing the write end here lets the read below see end of file if the server exits before
  // printing a port.
  close(out[1]);
  stdin_ = in[1];
  // The port line is the server's word that it listens.
  std::string line;
  char c1 = 0;
  while (read(out[0], &c1, 1) == 1 && c1 != '\n') line += c1;
  close(out[0]);
  port_ = line;
}

TsaServer::~TsaServer() {
  // Standard input is closed before waiting because the server ends when that pipe closes; waiting
  // first would block.
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

RefusingPort::RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // Port zero in the zeroed address lets the system pick a free port, which getsockname reads
  // back. With no listen, connections to it are refused.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

}  // namespace mlx::test
