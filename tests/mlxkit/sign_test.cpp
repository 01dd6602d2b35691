// mlxkit sign and verify with the real programs: the signed program against
// osslsigncode verify, inspect and recompile; the same bytes from a PEM key
// and from a .pfx, and from --replace over an earlier signature; the signed
// texts; every refusal leaving the folder as it was; what verify refuses.
// The certificates are the fixed ones of the mlxkit_seal_certificates fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command_runner.h"
#include "packaging/format.h"
#include "packaging/little_endian.h"
#include "packaging/resources/pe_image.h"
#include "signing_tools.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the scratch root, named "<suite>.<test>" (for example
// "Sign.Refusals"), through FreshDir, so no two tests share files and each run starts from what
// FreshDir leaves.
fs::path Scratch() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return FreshDir(fs::path(MLXKIT_SCRATCH) / "sign",
                  std::string(info->test_suite_name()) + "." + info->name());
}

// Every certificate, key and .pfx the tests name is taken from the folder that holds the fixture's
// signer certificate.
fs::path CertificateDir() { return FixedCertificates().cert.parent_path(); }
std::string Certs(const char* name) { return (CertificateDir() / name).string(); }

class Sign : public testing::Test {
 protected:
  void SetUp() override {
    // Each test needs the fixed certificates, so a run without them stops here with the name of
    // the fixture test that makes them, instead of failing later on missing files.
    ASSERT_TRUE(FixedCertificates().made)
        << "no test certificates in " << MLX_TEST_CERTIFICATES
        << ": the fixture test mlxkit_seal_certificates makes them";
  }
};

// Runs the real mlxkit program in `dir`, so relative names like "a.EXE" resolve there; `env` adds
// variables such as SOFTHSM2_CONF or a password variable.
ProcessResult Mlxkit(const fs::path& dir, std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> env = {}) {
  return RunCommand({.program = MLXKIT_REAL, .args = std::move(args), .cwd = dir, .env = env});
}

// Repeats one fixed line until there are at least `size` bytes, then cuts to exactly `size`, so
// the last line may be partial. The line is 14 bytes: 200 takes 15 lines (210 bytes) cut to 200,
// ending mid-line.
std::string Script(size_t size) {
  const std::string line = "echo \x95\x5C\x8E\xA6 %1\r\n";
  std::string s;
  while (s.size() < size) s += line;
  s.resize(size);
  return s;
}

// Compiles `size` bytes of script in `dir` to `name`; its bytes.
std::string Compile(const fs::path& dir, size_t size, const std::string& name = "a.EXE",
                    const char* bits = "--32") {
  // The script is always written as a.mxs in `dir`, overwriting any earlier one, and compiled to
  // `name` with the given bit width.
  WriteBytes(dir / "a.mxs", Script(size));
  const ProcessResult r = Mlxkit(dir, {"compile", bits, "-o", name, "a.mxs"});
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadBytes(dir / name);
}

// Certificate and key as PEM files; the bytes other routes give are compared against a program
// signed with this pair.
std::vector<std::string> PemSigner() {
  return {"--cert", Certs("signer.pem"), "--key", Certs("signer.key")};
}

// Appends `b` to a copy of `a`; the nested calls build one argument list in order, such as
// {"sign", "--cert", ..., "--key", ..., "a.EXE"}.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads the little-endian 32-bit value at byte offset `at` of the file's bytes.
uint32_t Le32(const std::string& b, size_t at) {
  return GetLe32(reinterpret_cast<const uint8_t*>(b.data() + at));
}

// The checksum of the whole file, read and computed here by offset.
void ExpectChecksum(const std::string& file) {
  // 0x3C holds the offset of the PE header; 24 skips the 4-byte "PE\0\0" signature and the 20-byte
  // COFF header, and 64 is the CheckSum field in the optional header. With a PE header at 0x80 the
  // checksum sits at 0x80 + 88 = 0xD8.
  const size_t at = Le32(file, 0x3C) + 24 + 64;
  std::string zeroed = file;
  // The PE checksum is computed with its own field read as zero, so the four bytes are cleared in
  // a copy before summing.
  zeroed.replace(at, 4, 4, '\0');
  res::PeChecksum sum;
  sum.Add(std::span(reinterpret_cast<const uint8_t*>(zeroed.data()), zeroed.size()));
  EXPECT_EQ(Le32(file, at), sum.Finish()) << "the PE checksum is not that of the file";
}

TEST_F(Sign, SignedProgramPassesEveryCheck) {
  struct Row {
    const char* what;
    size_t script_size;
  };
  // Each remainder of the padding in front of the table once, and a large body.
  const Row rows[] = {{"200", 200}, {"201", 201}, {"202", 202}, {"203", 203}, {"204", 204},
                      {"205", 205}, {"206", 206}, {"207", 207}, {"large", 300001}};
  const fs::path scratch = Scratch();
  // Sizes 200 to 207 are eight consecutive values, so size mod 8 takes each value 0 to 7 once (200
  // mod 8 = 0, 207 mod 8 = 7). Every alignment the padding before the table can need is therefore
  // signed.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets its own subfolder named after the row, so its a.mxs, a.EXE and back.mxs do not
    // meet another row's files.
    const fs::path dir = scratch / row.what;
    fs::create_directories(dir);
    const std::string compiled = Compile(dir, row.script_size);
    ProcessResult r = Mlxkit(dir, With({"sign"}, With(PemSigner(), {"a.EXE"})));
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with start 0 only matches at position 0, so this checks that stderr begins with the
    // message.
    EXPECT_EQ(r.err.rfind("mlxkit: signed a.EXE (certificate table ", 0), 0u) << r.err;
    const std::string signed_file = ReadBytes(dir / "a.EXE");
    // Signing must leave the compiled program's trailer as the file's last kTrailerSize bytes,
    // unchanged.
    EXPECT_EQ(signed_file.substr(signed_file.size() - kTrailerSize),
              compiled.substr(compiled.size() - kTrailerSize))
        << "the last 64 bytes are not the trailer";
    ExpectChecksum(signed_file);

    // osslsigncode's verify, run against the fixed certificates by the helper.
    r = Verify(FixedCertificates(), dir / "a.EXE");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Signature verification: ok"), std::string::npos) << r.out;

    // The signer certificate itself is given as the trust anchor, so mlxkit's own chain check must
    // succeed.
    r = Mlxkit(dir, {"verify", "--ca", Certs("signer.pem"), "a.EXE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("certificate chain trusted"), std::string::npos) << r.out;

    r = Mlxkit(dir, {"inspect", "a.EXE"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line : {"\nsigned: yes (certificate table at ", "\nbody signed: yes\n",
                             "\nsealed: yes\n", "\nconsistent: yes ("}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing in\n" << r.out;
    }
    // Recompiling the signed program must give back the script byte for byte, so signing must not
    // disturb the embedded script.
    r = Mlxkit(dir, {"recompile", "-o", "back.mxs", "a.EXE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "back.mxs") == Script(row.script_size)) << "recompile lost the script";
    // seal finds nothing to do.
    r = Mlxkit(dir, {"seal", "a.EXE"});
    EXPECT_EQ(r.err, "mlxkit: a.EXE is already sealed\n");
  }
}

// No signing time: the same program and signer give the same bytes, whether
// the key comes from PEM files or a .pfx, and whether an earlier signature
// (mlxkit's own, or osslsigncode's sealed by mlxkit) is replaced.
TEST_F(Sign, SameBytesFromEveryRoute) {
  const fs::path dir = Scratch();
  Compile(dir, 5000, "pem.EXE");
  // The copies are taken before pem.EXE is signed, so all four files start from the same unsigned
  // bytes.
  for (const char* copy : {"pfx.EXE", "again.EXE", "other.EXE"}) fs::copy_file(dir / "pem.EXE", dir / copy);
  ASSERT_EQ(Mlxkit(dir, With({"sign"}, With(PemSigner(), {"pem.EXE"}))).status, 0);
  const std::string expected = ReadBytes(dir / "pem.EXE");

  ProcessResult r = Mlxkit(dir, {"sign", "--pfx", Certs("signer.pfx"), "--key-password-file",
                                 Certs("signer.pfx.password"), "pfx.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir / "pfx.EXE") == expected) << "the .pfx gave other bytes";

  // pfx.EXE is already signed here; the password now comes from an environment variable, and
  // --replace must reproduce the same bytes rather than refuse.
  r = Mlxkit(dir, {"sign", "--pfx", Certs("signer.pfx"), "--key-password-env", "PFX_PW",
                   "--replace", "pfx.EXE"},
             {{"PFX_PW", "pfx-test-password"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir / "pfx.EXE") == expected) << "--replace gave other bytes";

  // Signed with another description first, then replaced.
  ASSERT_EQ(Mlxkit(dir, With({"sign", "--description", "old"}, With(PemSigner(), {"again.EXE"})))
                .status,
            0);
  // A different description changes the signed bytes, so the equality after --replace below shows
  // the old signature was fully removed.
  EXPECT_FALSE(ReadBytes(dir / "again.EXE") == expected);
  ASSERT_EQ(Mlxkit(dir, With({"sign", "--replace"}, With(PemSigner(), {"again.EXE"}))).status, 0);
  EXPECT_TRUE(ReadBytes(dir / "again.EXE") == expected) << "--replace kept part of the old signature";

  // The name is qualified because inside TEST_F the plain name Sign is the fixture class, not the
  // osslsigncode signing helper.
  ASSERT_EQ(mlx::test::Sign(FixedCertificates(), dir / "other.EXE", dir / "other-signed.EXE").status, 0);
  // osslsigncode's output is sealed by mlxkit first, so --replace starts from a sealed program as
  // mlxkit's own signatures do.
  ASSERT_EQ(Mlxkit(dir, {"seal", "other-signed.EXE"}).status, 0);
  r = Mlxkit(dir, With({"sign", "--replace"}, With(PemSigner(), {"other-signed.EXE"})));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir / "other-signed.EXE") == expected)
      << "replacing osslsigncode's signature gave other bytes";
}

// A key on a PKCS#11 token (SoftHSM2, a token made by the test in a
// configuration of its own) signs the same bytes as the same key from a PEM
// file; a wrong PIN is refused with the URI shown without its PIN.
TEST_F(Sign, Pkcs11TokenKey) {
  const fs::path dir = Scratch();
  fs::create_directories(dir / "tokens");
  // The configuration keeps the token store inside this test's folder, so tokens made here do not
  // touch any other SoftHSM2 store.
  WriteBytes(dir / "softhsm2.conf", "directories.tokendir = " + (dir / "tokens").string() +
                                        "\nobjectstore.backend = file\nlog.level = ERROR\n");
  // The same variable goes to softhsm2-util and to mlxkit, so both see the one token made here.
  const std::vector<std::pair<std::string, std::string>> env{
      {"SOFTHSM2_CONF", (dir / "softhsm2.conf").string()}};
  ProcessResult r = RunCommand({.program = MLX_SOFTHSM2_UTIL,
                                .args = {"--init-token", "--free", "--label", "mlxkit-test",
                                         "--pin", "1234", "--so-pin", "5678"},
                                .cwd = dir,
                                .env = env});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The signer's PEM key is imported under id 01 with label "signer", the object name the URI
  // below asks for.
  r = RunCommand({.program = MLX_SOFTHSM2_UTIL,
                  .args = {"--import", Certs("signer.key"), "--token", "mlxkit-test", "--label",
                           "signer", "--id", "01", "--pin", "1234"},
                  .cwd = dir,
                  .env = env});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  Compile(dir, 2000, "pem.EXE");
  fs::copy_file(dir / "pem.EXE", dir / "token.EXE");
  fs::copy_file(dir / "pem.EXE", dir / "refused.EXE");
  ASSERT_EQ(Mlxkit(dir, With({"sign"}, With(PemSigner(), {"pem.EXE"}))).status, 0);
  const std::string uri = "pkcs11:token=mlxkit-test;object=signer;type=private";
  // The PIN file ends in a newline, as the password files in the other tests do.
  WriteBytes(dir / "pin", "1234\n");
  r = Mlxkit(dir, {"sign", "--cert", Certs("signer.pem"), "--pkcs11", uri, "--key-password-file",
                   "pin", "token.EXE"},
             env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir / "token.EXE") == ReadBytes(dir / "pem.EXE"))
      << "the token's key signed other bytes";
  EXPECT_EQ(Verify(FixedCertificates(), dir / "token.EXE").status, 0);

  // The token's own files change with a failed login: the rest must not.
  const auto programs = [&dir] {
    auto files = Snapshot(dir);
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("tokens"); });
    return files;
  };
  const auto before = programs();
  // The wrong PIN travels inside the URI as pin-value, so the message must show the URI with the
  // value masked as ***.
  r = Mlxkit(dir, {"sign", "--cert", Certs("signer.pem"), "--pkcs11", uri + ";pin-value=9999",
                   "refused.EXE"},
             env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mlxkit: cannot use the key " + uri +
                       ";pin-value=***: the token gives no private key for this URI"),
            std::string::npos)
      << r.err;
  // Checked apart from the message, so the PIN cannot appear anywhere on stderr.
  EXPECT_EQ(r.err.find("9999"), std::string::npos) << "the PIN was shown: " << r.err;
  EXPECT_TRUE(programs() == before) << "the folder changed";
}

// --description and --url land in the signed SpcSpOpusInfo: UTF-16 big
// endian and IA5, as osslsigncode shows them.
TEST_F(Sign, DescriptionAndUrl) {
  const fs::path dir = Scratch();
  Compile(dir, 100);
  const ProcessResult r = Mlxkit(
      dir, With({"sign", "--description", "Tool \xE3\x83\x84", "--url", "https://example.test/t"},
                With(PemSigner(), {"a.EXE"})));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string file = ReadBytes(dir / "a.EXE");
  // The expected bytes are the start of the description in UTF-16 big endian: a zero byte before
  // each ASCII character. The length of 12 is given because the literal contains zero bytes.
  EXPECT_NE(file.find(std::string("\0T\0o\0o\0l\0 \x30\xC4", 12)), std::string::npos)
      << "no UTF-16 description in the signature";
  EXPECT_NE(file.find("https://example.test/t"), std::string::npos);
  const ProcessResult v = Verify(FixedCertificates(), dir / "a.EXE");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  // osslsigncode must show the URL from the signed attributes in its verify output.
  EXPECT_NE(v.out.find("https://example.test/t"), std::string::npos) << v.out;
}

// compile --sign writes what compile and then sign write, resource options
// and both descriptions included, and replaces an existing output only when
// the whole signed program is there.
TEST_F(Sign, CompileSignGivesWhatSignGives) {
  const fs::path dir = Scratch();
  WriteBytes(dir / "a.mxs", Script(70000));
  // These options go into the program's resources at compile time; they are distinct from the
  // signature's description given to sign.
  const std::vector<std::string> branding{"--description", "Version text", "--company", "Me"};
  // The expected bytes come from two steps: compile with branding, then sign with a description
  // and URL.
  ProcessResult r = Mlxkit(dir, With(With({"compile", "-o", "two.EXE"}, branding), {"a.mxs"}));
  ASSERT_EQ(r.status, 0) << r.err;
  r = Mlxkit(dir, With({"sign", "--description", "Signed text", "--url", "https://x.test/"},
                       With(PemSigner(), {"two.EXE"})));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = ReadBytes(dir / "two.EXE");

  // A file already at the output path must be replaced by the complete signed program.
  WriteBytes(dir / "one.EXE", "an older file");
  // In compile --sign the signature's text is --sign-description, while --description stays the
  // resource option from branding.
  r = Mlxkit(dir, With(With({"compile", "-o", "one.EXE", "--sign", "--sign-description",
                             "Signed text", "--url", "https://x.test/"},
                            With(branding, PemSigner())),
                       {"a.mxs"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("mlxkit: signed one.EXE (certificate table "), std::string::npos) << r.err;
  EXPECT_TRUE(ReadBytes(dir / "one.EXE") == expected) << "compile --sign wrote other bytes";
  EXPECT_EQ(Verify(FixedCertificates(), dir / "one.EXE").status, 0);

  // A signer that cannot sign: nothing compiled, the older file kept.
  WriteBytes(dir / "pw", "wrong\n");
  // The snapshot includes two.EXE from the two-step build above; both failing runs below must
  // leave it and everything else as they were.
  const auto before = Snapshot(dir);
  r = Mlxkit(dir, {"compile", "-o", "two.EXE", "--sign", "--pfx", Certs("signer.pfx"),
                   "--key-password-file", "pw", "a.mxs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mlxkit: " + Certs("signer.pfx") +
                       " cannot be used: the .pfx file's password is wrong\n");
  // A 16-bit build asked to be signed ends with status 2, unlike the status 1 of the wrong
  // password.
  r = Mlxkit(dir, With({"compile", "--16", "-o", "two.EXE", "--sign"}, With(PemSigner(), {"a.mxs"})));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("a 16-bit program cannot be signed"), std::string::npos) << r.err;
  EXPECT_TRUE(Snapshot(dir) == before) << "the folder changed";
}

// One refused sign run: `make` prepares the folder, `signer` gives the signing options, and `why`
// is the exact message.
struct RefusalRow {
  const char* what;
  std::function<void(const fs::path&)> make;  // leaves p.EXE in the folder
  std::vector<std::string> signer;
  std::string why;  // behind "mlxkit: "
};

TEST_F(Sign, Refusals) {
  // Most rows need only a plain 32-bit compiled p.EXE of 300 script bytes.
  const auto compiled = [](const fs::path& d) { Compile(d, 300, "p.EXE"); };
  const RefusalRow rows[] = {
      {"wrong .pfx password",
       [&](const fs::path& d) {
         compiled(d);
         WriteBytes(d / "pw", "wrong\n");
       },
       {"--pfx", Certs("signer.pfx"), "--key-password-file", "pw"},
       Certs("signer.pfx") + " cannot be used: the .pfx file's password is wrong"},
      {".pfx without its password", compiled, {"--pfx", Certs("signer.pfx")},
       Certs("signer.pfx") +
           " cannot be used: the .pfx file needs a password; give it with --key-password-env or "
           "--key-password-file"},
      {"key of another certificate", compiled,
       {"--cert", Certs("signer.pem"), "--key", Certs("tsa.key")},
       "cannot sign with this signer: the key does not belong to the certificate "
       "/CN=mlxkit seal test signer"},
      {"certificate for servers", compiled,
       {"--cert", Certs("server.pem"), "--key", Certs("signer.key")},
       "cannot sign with this signer: its certificate is not for code signing (its extended key "
       "usage lacks codeSigning)"},
      {"expired certificate", compiled,
       {"--cert", Certs("expired.pem"), "--key", Certs("signer.key")},
       "cannot sign with this signer: the certificate /CN=mlxkit sign test expired has expired"},
      {"16-bit program", [](const fs::path& d) { Compile(d, 300, "p.EXE", "--16"); }, PemSigner(),
       "p.EXE cannot be signed: it is not a 32-bit Windows (PE) program; a 16-bit program cannot "
       "carry a signature"},
      {"a script byte cut off",
       [&](const fs::path& d) {
         compiled(d);
         std::string b = ReadBytes(d / "p.EXE");
         // Removes the byte just before the trailer, so the trailer is no longer where mlxkit
         // looks for it at the file's end.
         b.erase(b.size() - kTrailerSize - 1, 1);
         WriteBytes(d / "p.EXE", b);
       },
       PemSigner(),
       "p.EXE has no trailer at its end: it is not a compiled program, or it was changed after "
       "compiling"},
      {"already signed",
       [&](const fs::path& d) {
         compiled(d);
         // An ASSERT inside the lambda returns only from the lambda; the loop still runs the sign
         // step for this row.
         ASSERT_EQ(Mlxkit(d, With({"sign"}, With(PemSigner(), {"p.EXE"}))).status, 0);
       },
       PemSigner(), "p.EXE is already signed; give --replace to sign it anew"},
      {"signature cut off",
       [&](const fs::path& d) {
         compiled(d);
         ASSERT_EQ(Mlxkit(d, With({"sign"}, With(PemSigner(), {"p.EXE"}))).status, 0);
         const std::string b = ReadBytes(d / "p.EXE");
         // Cutting 100 bytes removes the trailer and the end of the certificate table, so the
         // security directory points past the end of the file.
         WriteBytes(d / "p.EXE", b.substr(0, b.size() - 100));
       },
       With(PemSigner(), {"--replace"}),
       "p.EXE has a damaged signature: its security directory names a certificate table that "
       "ends past the end of the file (the file was cut after signing); compile it again"},
      {"certificate store (Windows only)", compiled,
       {"--thumbprint", "3a f0 01 23 45 67 89 ab cd ef 10 32 54 76 98 ba dc fe 00 9c"},
       "cannot use --thumbprint 3a f0 01 23 45 67 89 ab cd ef 10 32 54 76 98 ba dc fe 00 9c: "
       "there is no Windows certificate store here (--thumbprint is for mlxkit.exe on Windows); "
       "export the certificate with its key to a .pfx for --pfx"},
      {"missing program", [](const fs::path&) {}, PemSigner(),
       "p.EXE cannot be read: No such file or directory"},
  };
  const fs::path scratch = Scratch();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The row's index (0, 1, 2, ...) names its folder, since the row descriptions contain spaces
    // and dots.
    const fs::path dir = scratch / std::to_string(&row - rows);
    fs::create_directories(dir);
    row.make(dir);
    // The snapshot is taken after `make`, so only the refused sign run is required to change
    // nothing.
    const auto before = Snapshot(dir);
    const ProcessResult r = Mlxkit(dir, With(With({"sign"}, row.signer), {"p.EXE"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mlxkit: " + row.why + "\n");
    EXPECT_TRUE(Snapshot(dir) == before) << "the folder changed";
  }
}

// Signed and time-stamped by the local server; a server that fails is
// passed over for the next; osslsigncode checks the stamp against the TSA.
TEST_F(Sign, TimeStamp) {
  const fs::path dir = Scratch();
  // This server answers normally; the refusing port is listed first below, so a stamp proves
  // mlxkit moved on to the next server.
  TsaServer server("ok", dir / "tsa");
  ASSERT_TRUE(server.started());
  const RefusingPort refusing;
  Compile(dir, 3000);
  WriteBytes(dir / "a.mxs", Script(3000));
  ProcessResult r = Mlxkit(dir, With({"sign", "--timestamp", refusing.Url(), "--timestamp",
                                      server.Url()},
                                     With(PemSigner(), {"a.EXE"})));
  ASSERT_EQ(r.status, 0) << r.err;
  // The success message must report both the time stamp and the seal.
  EXPECT_NE(r.err.find("time-stamped, sealed)"), std::string::npos) << r.err;
  r = Verify(FixedCertificates(), dir / "a.EXE");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Timestamp Server Signature verification: ok"), std::string::npos) << r.out;
  // Without --ca the chain is not checked, but verify must still report the stamp.
  r = Mlxkit(dir, {"verify", "a.EXE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("; time-stamped"), std::string::npos) << r.out;
  r = Mlxkit(dir, {"inspect", "a.EXE"});
  EXPECT_NE(r.out.find("\nsealed: yes\n"), std::string::npos) << r.out;

  // compile --sign stamps the same way.
  r = Mlxkit(dir, With({"compile", "-o", "b.EXE", "--sign", "--timestamp", server.Url()},
                       With(PemSigner(), {"a.mxs"})));
  ASSERT_EQ(r.status, 0) << r.err;
  r = Verify(FixedCertificates(), dir / "b.EXE");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Timestamp Server Signature verification: ok"), std::string::npos) << r.out;
}

// No time stamp to be had: exit 1 with each server's reason, the program
// as it was.
TEST_F(Sign, TimeStampFailures) {
  struct Row {
    // Names the mode handed to the test time-stamp server.
    const char* mode;  // of tsa_server.py; null: a refused connection
    // Only the start of the text after the URL is compared, so transport messages need only match
    // their leading words.
    std::string why;   // behind the URL; empty: the transport's text, not checked
  };
  const Row rows[] = {
      {"close", "Empty reply from server"},
      {"status500", "HTTP status 500"},
      {"digest", "the reply was refused: it stamps another digest than the one sent"},
      {"nonce", "the reply was refused: it does not carry the nonce sent"},
      {nullptr, ""},
  };
  const fs::path scratch = Scratch();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode != nullptr ? row.mode : "refused");
    const fs::path dir = scratch / std::to_string(&row - rows);
    fs::create_directories(dir / "program");
    // At most one of the two helpers exists per row, and it is destroyed when the iteration ends,
    // which frees its port before the next row.
    std::optional<TsaServer> server;
    std::optional<RefusingPort> refusing;
    std::string url;
    if (row.mode != nullptr) {
      server.emplace(row.mode, dir / "tsa");
      ASSERT_TRUE(server->started());
      url = server->Url();
    } else {
      refusing.emplace();
      url = refusing->Url();
    }
    // The program is in a subfolder apart from the server's files, so the snapshot covers only
    // what mlxkit could have written.
    Compile(dir / "program", 500);
    const auto before = Snapshot(dir / "program");
    const ProcessResult r = Mlxkit(dir / "program", With({"sign", "--timestamp", url},
                                                         With(PemSigner(), {"a.EXE"})));
    EXPECT_EQ(r.status, 1);
    const std::string expected =
        "mlxkit: a.EXE cannot be signed: no time stamp could be had (" + url + ": " + row.why;
    // A prefix compare, since the reason may continue with transport detail; for the refused
    // connection it ends right after the URL.
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
    // Whatever the reason, the message must close the parenthesis and end the line.
    EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
    EXPECT_TRUE(Snapshot(dir / "program") == before) << "the folder changed";
  }
}

// A write that fails (here past the file-size limit, as on a full disk),
// early in the program or only at the signature: the program as it was,
// no temporary file left, for sign and compile --sign alike.
TEST_F(Sign, WriteFailureLeavesTheProgram) {
  const fs::path dir = Scratch();
  // A large script makes the program far bigger than the 4096-byte limit of the first row.
  const std::string compiled = Compile(dir, 200000);
  WriteBytes(dir / "a.mxs", Script(200000));
  struct Row {
    const char* what;
    size_t limit;
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {"sign, in the program", 4096, With({"sign"}, With(PemSigner(), {"a.EXE"})),
       "mlxkit: a.EXE cannot be replaced: File too large\n"},
      {"sign, at the signature", compiled.size() + 8,
       With({"sign"}, With(PemSigner(), {"a.EXE"})),
       "mlxkit: a.EXE cannot be signed: writing the signature failed: File too large\n"},
      {"compile --sign, at the signature", compiled.size() + 8,
       With({"compile", "--sign", "-o", "a.EXE"}, With(PemSigner(), {"a.mxs"})), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh snapshot per row; every row must leave the folder unchanged, so each starts from the
    // same files.
    const auto before = Snapshot(dir);
    const ProcessResult r = RunCommand(
        {.program = MLXKIT_REAL, .args = row.args, .cwd = dir, .file_size_limit = row.limit});
    EXPECT_EQ(r.status, 1);
    if (!row.err.empty()) {
      EXPECT_EQ(r.err, row.err);
    }
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_TRUE(Snapshot(dir) == before) << "the folder changed";
  }
}

// verify's own refusals, each with its reason and exit 1.
TEST_F(Sign, VerifyRefusals) {
  const fs::path dir = Scratch();
  const std::string compiled = Compile(dir, 400, "unsigned.EXE");
  fs::copy_file(dir / "unsigned.EXE", dir / "s.EXE");
  ASSERT_EQ(Mlxkit(dir, With({"sign"}, With(PemSigner(), {"s.EXE"}))).status, 0);
  const std::string signed_file = ReadBytes(dir / "s.EXE");
  std::string changed = signed_file;
  // Flipping one bit of a script byte must be reported as an image hash mismatch rather than as
  // some other fault.
  changed[compiled.size() - kTrailerSize - 10] ^= 1;  // a script byte
  WriteBytes(dir / "changed.EXE", changed);
  std::string bad_sum = signed_file;
  // Flips the low bit of the first byte of the PE checksum field at the offset ExpectChecksum
  // uses.
  bad_sum[Le32(signed_file, 0x3C) + 24 + 64] ^= 1;
  WriteBytes(dir / "checksum.EXE", bad_sum);
  // osslsigncode's signature without mlxkit seal leaves the trailer away from the end, which
  // verify refuses.
  ASSERT_EQ(mlx::test::Sign(FixedCertificates(), dir / "unsigned.EXE", dir / "unsealed.EXE").status, 0);

  struct Row {
    const char* file;
    std::vector<std::string> options;
    std::string why;
  };
  const Row rows[] = {
      {"unsigned.EXE", {}, "it is not signed"},
      {"changed.EXE", {},
       "its image hash does not match the signature: the program was changed after signing"},
      {"checksum.EXE", {}, "its PE checksum is wrong"},
      {"unsealed.EXE", {},
       "its trailer is not at the end of the file (not sealed; mlxkit seal puts it there)"},
      {"s.EXE", {"--ca", Certs("tsa.pem")},
       "the signer's certificate chain does not verify: self-signed certificate"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const ProcessResult r = Mlxkit(dir, With(With({"verify"}, row.options), {row.file}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, std::string("mlxkit: ") + row.file + " has no valid signature: " + row.why + "\n");
  }
  // Without --ca, verify passes a valid signature and says the chain was not checked.
  const ProcessResult r = Mlxkit(dir, {"verify", "s.EXE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "s.EXE: signature valid, signed by /CN=mlxkit seal test signer; image hash, checksum "
            "and seal match; certificate chain not checked (no --ca)\n");
}

}  // namespace
}  // namespace mlx::test
