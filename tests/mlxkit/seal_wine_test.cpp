// Sealed programs under Wine: compiled by mlxkit, signed by osslsigncode and
// sealed, each one still starts the fixture interpreter, which recovers its
// script from the last 64 bytes, and mlxkit32.exe recompiles it; mlxkit.exe
// seals the same signed program into the same bytes as mlxkit.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"
#include "signing_tools.h"
#include "wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using mlx::test::ProcessResult;
using mlx::test::ReadBytes;
using mlx::test::WriteBytes;

struct Row {
  const char* what;
  std::string script;
  std::string password;  // bytes, CP932
};

ProcessResult Mlxkit(const fs::path& dir, std::vector<std::string> args) {
  return mlx::test::RunCommand({.program = MLXKIT_REAL, .args = std::move(args), .cwd = dir});
}

// mlxkit.exe under Wine with the bench's settings, in `dir`.
ProcessResult MlxkitExe(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const std::string& entry : winetest::WineEnvironment()) {
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  args.insert(args.begin(), (winetest::CrossBin() / "mlxkit.exe").string());
  return mlx::test::RunCommand({.program = MLX_WINE, .args = std::move(args), .cwd = dir, .env = env});
}

// a.mxs -> a.EXE -> signed b.EXE, in `dir`.
void MakeSignedProgram(const fs::path& dir, const Row& row) {
  WriteBytes(dir / "a.mxs", row.script);
  std::vector<std::string> args{"compile", "--32"};
  if (!row.password.empty()) {
    WriteBytes(dir / "pw.txt", row.password);
    args.insert(args.end(), {"--password-file", "pw.txt"});
  }
  args.push_back("a.mxs");
  ProcessResult r = Mlxkit(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& cert = mlx::test::FixedCertificates();
  ASSERT_TRUE(cert.made) << "no test certificates: the fixture test mlxkit_seal_certificates "
                            "makes them";
  r = mlx::test::Sign(cert, dir / "a.EXE", dir / "b.EXE");
  ASSERT_EQ(r.status, 0) << r.err;
}

// a.mxs -> a.EXE -> signed b.EXE -> sealed b.EXE, in `dir`.
void MakeSealedProgram(const fs::path& dir, const Row& row) {
  MakeSignedProgram(dir, row);
  if (testing::Test::HasFatalFailure()) return;
  const auto& cert = mlx::test::FixedCertificates();
  const ProcessResult r = Mlxkit(dir, {"seal", "b.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(mlx::test::Verify(cert, dir / "b.EXE").status, 0);
}

const Row kRows[] = {
    {"no password", "echo \x95\x5C\x8E\xA6\r\nexit 3\r\n", ""},
    {"password", std::string(40000, 'x') + "\r\necho \x93\xfa\x96\x7b\r\n", "secret \x95\x5C"},
};

// a.mxs -> a.EXE signed in place by `mlxkit sign`, in `dir`.
void MakeProgramSignedByMlxkit(const fs::path& dir, const Row& row) {
  WriteBytes(dir / "a.mxs", row.script);
  std::vector<std::string> args{"compile", "--32", "-o", "b.EXE"};
  if (!row.password.empty()) {
    WriteBytes(dir / "pw.txt", row.password);
    args.insert(args.end(), {"--password-file", "pw.txt"});
  }
  args.push_back("a.mxs");
  ProcessResult r = Mlxkit(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto& cert = mlx::test::FixedCertificates();
  ASSERT_TRUE(cert.made) << "no test certificates: the fixture test mlxkit_seal_certificates "
                            "makes them";
  r = Mlxkit(dir, {"sign", "--cert", cert.cert.string(), "--key", cert.key.string(), "b.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(mlx::test::Verify(cert, dir / "b.EXE").status, 0);
}

// b.EXE in `dir` starts the fixture interpreter, which gets the script.
void ExpectRunsWithTheInterpreter(const fs::path& dir, const Row& row) {
  {
    // The launcher looks beside itself first: no association is needed.
    fs::copy_file(winetest::CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE",
                  dir / "MARLIX32.EXE");
    const fs::path record = dir / "record.txt";
    const winetest::Result r =
        winetest::Execute({.program = dir / "b.EXE",
                           .tail = "one",
                           .cwd = dir,
                           .env = {{"MLX_FIXTURE_RECORD", winetest::WinPath(record)},
                                   {"PATH", "C:\\windows\\system32;C:\\windows"}}});
    ASSERT_TRUE(r.started) << winetest::Describe(r);
    EXPECT_EQ(r.exit_code, 0);
    winetest::ExpectBoxes(r, {});
    const auto fields = mlx::launcher_test::ReadRecord(record);
    ASSERT_TRUE(fields.has_value()) << "garbled record";
    ASSERT_FALSE(fields->empty()) << "the interpreter did not run";
    EXPECT_EQ(fields->at("status"), "ok");
    EXPECT_TRUE(winetest::SameBytes(row.script, fields->at("script")));
  }
}

TEST(SealWine, SealedProgramRunsWithTheInterpreter) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = winetest::ScratchDir() / std::to_string(&row - kRows);
    fs::create_directories(dir);
    MakeSealedProgram(dir, row);
    if (HasFatalFailure()) return;
    ExpectRunsWithTheInterpreter(dir, row);
  }
}

TEST(SealWine, ProgramSignedByMlxkitRunsAndRecompiles) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = winetest::ScratchDir() / std::to_string(&row - kRows);
    fs::create_directories(dir);
    MakeProgramSignedByMlxkit(dir, row);
    if (HasFatalFailure()) return;
    ExpectRunsWithTheInterpreter(dir, row);
    const std::string tail = "/S /R b.EXE" + (row.password.empty() ? "" : " " + row.password);
    const winetest::Result r = winetest::Execute(
        {.program = winetest::CrossBin() / "mlxkit32.exe", .tail = tail, .cwd = dir});
    ASSERT_TRUE(r.started) << winetest::Describe(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(winetest::SameBytes(row.script, ReadBytes(dir / "b.MXS")));
  }
}

// One compiled program signed by each command, from PEM files and from a
// .pfx, and by mlxkit.exe compile --sign: the same bytes, which both verify
// commands and osslsigncode accept.
TEST(SealWine, WindowsCommandSignsTheSameBytes) {
  const auto& cert = mlx::test::FixedCertificates();
  ASSERT_TRUE(cert.made);
  const fs::path certificates = cert.cert.parent_path();
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = winetest::ScratchDir() / std::to_string(&row - kRows);
    fs::create_directories(dir);
    for (const char* name : {"signer.pem", "signer.key", "signer.pfx", "signer.pfx.password"})
      fs::copy_file(certificates / name, dir / name);
    MakeProgramSignedByMlxkit(dir, row);
    if (HasFatalFailure()) return;
    const std::string expected = ReadBytes(dir / "b.EXE");
    std::vector<std::string> compile{"compile", "--32", "-o", "w.EXE", "a.mxs"};
    if (!row.password.empty()) compile.insert(compile.end(), {"--password-file", "pw.txt"});
    ASSERT_EQ(Mlxkit(dir, compile).status, 0);
    WriteBytes(dir / "x.EXE", ReadBytes(dir / "w.EXE"));

    ProcessResult r =
        MlxkitExe(dir, {"sign", "--cert", "signer.pem", "--key", "signer.key", "w.EXE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(winetest::SameBytes(expected, ReadBytes(dir / "w.EXE")));
    r = MlxkitExe(dir, {"sign", "--pfx", "signer.pfx", "--key-password-file",
                        "signer.pfx.password", "x.EXE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(winetest::SameBytes(expected, ReadBytes(dir / "x.EXE")));
    std::vector<std::string> compile_sign{"compile", "--32", "-o", "c.EXE", "--sign", "--cert",
                                          "signer.pem", "--key", "signer.key", "a.mxs"};
    if (!row.password.empty()) compile_sign.insert(compile_sign.end(), {"--password-file", "pw.txt"});
    r = MlxkitExe(dir, compile_sign);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(winetest::SameBytes(expected, ReadBytes(dir / "c.EXE")));
    r = MlxkitExe(dir, {"verify", "--ca", "signer.pem", "x.EXE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mlx::test::Verify(cert, dir / "x.EXE").status, 0);
  }
}

TEST(SealWine, WindowsCompilerRecompilesSealedProgram) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = winetest::ScratchDir() / std::to_string(&row - kRows);
    fs::create_directories(dir);
    MakeSealedProgram(dir, row);
    if (HasFatalFailure()) return;
    const std::string tail = "/S /R b.EXE" + (row.password.empty() ? "" : " " + row.password);
    const winetest::Result r = winetest::Execute(
        {.program = winetest::CrossBin() / "mlxkit32.exe", .tail = tail, .cwd = dir});
    ASSERT_TRUE(r.started) << winetest::Describe(r);
    EXPECT_EQ(r.exit_code, 0);
    winetest::ExpectBoxes(r, {});
    EXPECT_TRUE(winetest::SameBytes(row.script, ReadBytes(dir / "b.MXS")));
  }
}

// One signed program sealed by each command: the same bytes, which verify,
// and the same report of the second seal, which finds nothing to do.
TEST(SealWine, WindowsCommandSealsTheSameBytes) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = winetest::ScratchDir() / std::to_string(&row - kRows);
    fs::create_directories(dir);
    MakeSignedProgram(dir, row);
    if (HasFatalFailure()) return;
    const std::string signed_program = ReadBytes(dir / "b.EXE");
    WriteBytes(dir / "w.EXE", signed_program);

    ProcessResult linux_run = Mlxkit(dir, {"seal", "b.EXE"});
    ASSERT_EQ(linux_run.status, 0) << linux_run.err;
    ProcessResult windows_run = MlxkitExe(dir, {"seal", "w.EXE"});
    ASSERT_EQ(windows_run.status, 0) << windows_run.err;
    const std::string sealed = ReadBytes(dir / "b.EXE");
    EXPECT_NE(sealed, signed_program);
    EXPECT_TRUE(winetest::SameBytes(sealed, ReadBytes(dir / "w.EXE")));
    EXPECT_EQ(mlx::test::Verify(mlx::test::FixedCertificates(), dir / "w.EXE").status, 0);

    windows_run = MlxkitExe(dir, {"seal", "w.EXE"});
    EXPECT_EQ(windows_run.status, 0);
    EXPECT_EQ(windows_run.err, "mlxkit: w.EXE is already sealed\n");
    EXPECT_TRUE(winetest::SameBytes(sealed, ReadBytes(dir / "w.EXE")));
  }
}

// mlxkit.exe time-stamps through WinHTTP from the local RFC 3161 server;
// an HTTP error and a refused connection fail the sign with the reason.
TEST(SealWine, WindowsCommandTimeStamps) {
  const auto& cert = mlx::test::FixedCertificates();
  ASSERT_TRUE(cert.made);
  const fs::path certificates = cert.cert.parent_path();
  const fs::path dir = winetest::ScratchDir() / "timestamp";
  fs::create_directories(dir);
  for (const char* name : {"signer.pem", "signer.key"}) fs::copy_file(certificates / name, dir / name);
  WriteBytes(dir / "a.mxs", kRows[0].script);
  ASSERT_EQ(Mlxkit(dir, {"compile", "-o", "t.EXE", "a.mxs"}).status, 0);
  const std::string compiled = ReadBytes(dir / "t.EXE");
  const std::vector<std::string> sign{"sign", "--cert", "signer.pem", "--key", "signer.key"};

  mlx::test::TsaServer server("ok", dir / "tsa-ok");
  ASSERT_TRUE(server.started());
  std::vector<std::string> args = sign;
  args.insert(args.end(), {"--timestamp", server.Url(), "t.EXE"});
  ProcessResult r = MlxkitExe(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  r = mlx::test::Verify(cert, dir / "t.EXE");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Timestamp Server Signature verification: ok"), std::string::npos) << r.out;

  mlx::test::TsaServer failing("status500", dir / "tsa-500");
  ASSERT_TRUE(failing.started());
  const mlx::test::RefusingPort refusing;
  struct Failure {
    std::string url;
    std::string why;
  };
  const Failure rows[] = {{failing.Url(), "HTTP status 500"},
                      {refusing.Url(), "cannot connect to the server"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    WriteBytes(dir / "u.EXE", compiled);
    args = sign;
    args.insert(args.end(), {"--timestamp", row.url, "u.EXE"});
    r = MlxkitExe(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mlxkit: u.EXE cannot be signed: no time stamp could be had (" + row.url +
                         ": " + row.why + ")\n");
    EXPECT_TRUE(winetest::SameBytes(compiled, ReadBytes(dir / "u.EXE")));
  }
}

// Windows' own verifier: WinVerifyTrust (Authenticode policy) in Wine, with
// the test root in the prefix's machine Root store, accepts what mlxkit sign
// and mlxkit.exe sign write, time-stamped too, and rejects a program whose
// script changed after signing with TRUST_E_BAD_DIGEST.
TEST(SealWine, WinVerifyTrustAcceptsSignedPrograms) {
  const auto& cert = mlx::test::FixedCertificates();
  ASSERT_TRUE(cert.made);
  const fs::path dir = winetest::ScratchDir() / "trust";
  fs::create_directories(dir);
  ProcessResult r = mlx::test::RunCommand(
      {.program = MLX_OPENSSL,
       .args = {"x509", "-in", cert.cert.string(), "-outform", "DER", "-out", "root.der"},
       .cwd = dir});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"signer.pem", "signer.key"})
    fs::copy_file(cert.cert.parent_path() / name, dir / name);
  WriteBytes(dir / "a.mxs", kRows[1].script);
  ASSERT_EQ(Mlxkit(dir, {"compile", "-o", "linux.EXE", "a.mxs"}).status, 0);
  fs::copy_file(dir / "linux.EXE", dir / "windows.EXE");
  fs::copy_file(dir / "linux.EXE", dir / "stamped.EXE");
  ASSERT_EQ(Mlxkit(dir, {"sign", "--cert", "signer.pem", "--key", "signer.key", "linux.EXE"}).status,
            0);
  r = MlxkitExe(dir, {"sign", "--cert", "signer.pem", "--key", "signer.key", "windows.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  mlx::test::TsaServer server("ok", dir / "tsa");
  ASSERT_TRUE(server.started());
  r = Mlxkit(dir, {"sign", "--cert", "signer.pem", "--key", "signer.key", "--timestamp",
                   server.Url(), "stamped.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One script byte changed after signing.
  std::string changed = ReadBytes(dir / "linux.EXE");
  const size_t body_end = ReadBytes(dir / "a.mxs").size() + 4096;
  ASSERT_LT(body_end, changed.size());
  changed[body_end - 100] ^= 1;
  WriteBytes(dir / "changed.EXE", changed);

  struct Verdict {
    const char* file;
    const char* result;
  };
  const Verdict rows[] = {{"linux.EXE", "0x00000000"},
                          {"windows.EXE", "0x00000000"},
                          {"stamped.EXE", "0x00000000"},
                          {"changed.EXE", "0x80096010"}};  // TRUST_E_BAD_DIGEST
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    std::vector<std::pair<std::string, std::string>> env;
    for (const std::string& entry : winetest::WineEnvironment()) {
      const size_t equals = entry.find('=');
      if (equals != std::string::npos) env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    r = mlx::test::RunCommand({.program = MLX_WINE,
                               .args = {(winetest::CrossBin() / "trust_checker.exe").string(),
                                        "root.der", row.file},
                               .cwd = dir,
                               .env = env});
    // printf in text mode: CRLF.
    EXPECT_EQ(r.out, std::string("WinVerifyTrust: ") + row.result + "\r\n") << r.err;
    EXPECT_EQ(r.status, std::string(row.result) == "0x00000000" ? 0 : 1);
  }
}

// A Windows program of the cross build under Wine with the bench's
// settings, in `dir`.
ProcessResult RunWindowsHelper(const fs::path& dir, const char* name,
                               std::vector<std::string> args) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const std::string& entry : winetest::WineEnvironment()) {
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  args.insert(args.begin(), (winetest::CrossBin() / name).string());
  return mlx::test::RunCommand({.program = MLX_WINE, .args = std::move(args), .cwd = dir, .env = env});
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// mlxkit.exe sign --thumbprint: the test .pfx imported into the prefix's
// current-user MY store as a user imports one (store_importer.exe: the key
// persisted in the user's key store), the certificate named by the SHA-1
// fingerprint openssl prints (with colons): the same bytes as mlxkit sign
// with the PEM key, accepted by osslsigncode and by WinVerifyTrust. An
// unknown thumbprint, a malformed one and a certificate in the store
// without its key are each refused with the reason, exit 1, the program
// untouched.
// What Wine 8 shows of it: its PFXImportCertStore puts the key into a
// CryptoAPI container of Microsoft's enhanced RSA provider (recorded with
// key kind 3), so the CryptoAPI path runs, SHA-256 through the container
// opened again with the RSA and AES provider. The CNG path (NCryptSignHash)
// and smart cards do not run here.
TEST(SealWine, WindowsCommandSignsWithStoreCertificate) {
  const auto& cert = mlx::test::FixedCertificates();
  ASSERT_TRUE(cert.made);
  const fs::path dir = winetest::ScratchDir() / "store";
  fs::create_directories(dir);
  const fs::path certificates = cert.cert.parent_path();
  for (const char* name : {"signer.pem", "signer.key", "signer.pfx", "signer.pfx.password"})
    fs::copy_file(certificates / name, dir / name, fs::copy_options::overwrite_existing);
  for (const auto& [pem, der] : {std::pair{cert.cert, "root.der"}, {cert.tsa_cert, "alone.der"}}) {
    const ProcessResult r = mlx::test::RunCommand(
        {.program = MLX_OPENSSL,
         .args = {"x509", "-in", pem.string(), "-outform", "DER", "-out", der},
         .cwd = dir});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ProcessResult r = mlx::test::RunCommand(
      {.program = MLX_OPENSSL,
       .args = {"x509", "-in", "signer.pem", "-noout", "-fingerprint", "-sha1"},
       .cwd = dir});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t equals = r.out.find('=');
  ASSERT_NE(equals, std::string::npos) << r.out;
  const std::string fingerprint = WithoutLineEnd(r.out.substr(equals + 1));  // "AB:CD:..."

  WriteBytes(dir / "a.mxs", kRows[1].script);
  ASSERT_EQ(Mlxkit(dir, {"compile", "-o", "linux.EXE", "a.mxs"}).status, 0);
  const std::string unsigned_program = ReadBytes(dir / "linux.EXE");
  WriteBytes(dir / "store.EXE", unsigned_program);
  r = Mlxkit(dir, {"sign", "--cert", "signer.pem", "--key", "signer.key", "linux.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string password = WithoutLineEnd(ReadBytes(dir / "signer.pfx.password"));
  r = RunWindowsHelper(dir, "store_importer.exe", {"pfx", "signer.pfx", password});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected_thumbprint = fingerprint;
  std::erase(expected_thumbprint, ':');
  for (char& c : expected_thumbprint) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(WithoutLineEnd(r.out), expected_thumbprint);

  r = MlxkitExe(dir, {"sign", "--thumbprint", fingerprint, "store.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(winetest::SameBytes(ReadBytes(dir / "linux.EXE"), ReadBytes(dir / "store.EXE")));
  EXPECT_EQ(mlx::test::Verify(cert, dir / "store.EXE").status, 0);
  r = RunWindowsHelper(dir, "trust_checker.exe", {"root.der", "store.EXE"});
  EXPECT_EQ(r.out, "WinVerifyTrust: 0x00000000\r\n") << r.err;
  EXPECT_EQ(r.status, 0);

  r = RunWindowsHelper(dir, "store_importer.exe", {"cert", "alone.der"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string alone = WithoutLineEnd(r.out);
  std::string unknown(40, '0');
  unknown[39] = '1';
  struct Refusal {
    const char* what;
    std::string thumbprint;
    std::string message;
  };
  const Refusal refusals[] = {
      {"unknown", unknown,
       "no certificate with thumbprint 0000000000000000000000000000000000000001 in the current "
       "user's or the local machine's personal store (MY)"},
      {"malformed", fingerprint + ":00",
       "it is not a SHA-1 thumbprint (40 hex digits; pairs may be separated by spaces or "
       "colons)"},
      {"without its key", alone, "has no private key in this store"},
  };
  for (const Refusal& row : refusals) {
    SCOPED_TRACE(row.what);
    WriteBytes(dir / "refused.EXE", unsigned_program);
    r = MlxkitExe(dir, {"sign", "--thumbprint", row.thumbprint, "refused.EXE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot use --thumbprint " + row.thumbprint + ": "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_TRUE(winetest::SameBytes(unsigned_program, ReadBytes(dir / "refused.EXE")));
  }
}

}  // namespace
