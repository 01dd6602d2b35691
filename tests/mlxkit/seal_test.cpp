// mlxkit seal with the real tools: compile with mlxkit, sign with
// osslsigncode, seal, verify with osslsigncode; where the seal lands and how
// the certificate entry is sized; sealing again; inspect and recompile of
// sealed programs; a changed body byte; every refusal leaving the file as
// it was. The certificates are the fixed ones of the mlxkit_seal_certificates
// fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command_runner.h"
#include "mlxkit/signature/pe_security.h"
#include "mlxkit/signature/seal_signature.h"
#include "packaging/little_endian.h"
#include "packaging/format.h"
#include "signing_tools.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

const TestCertificate& Certificate() { return FixedCertificates(); }

class Seal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FixedCertificates().made)
        << "no test certificates in " << MLX_TEST_CERTIFICATES
        << ": the fixture test mlxkit_seal_certificates makes them";
  }
};

ProcessResult Mlxkit(const fs::path& dir, std::vector<std::string> args) {
  return RunCommand({.program = MLXKIT_REAL, .args = std::move(args), .cwd = dir});
}

// A script of `size` bytes with CP932 text and CRLF line ends.
std::string Script(size_t size) {
  const std::string line = "echo \x95\x5C\x8E\xA6 %1\r\n";
  std::string s;
  while (s.size() < size) s += line;
  s.resize(size);
  return s;
}

// Compiles `script` in `dir` as a.EXE (with pw.txt when a password is given).
std::string Compile(const fs::path& dir, const std::string& script, const std::string& password,
                    const std::string& option = "--32") {
  WriteBytes(dir / "a.mxs", script);
  std::vector<std::string> args{"compile", option};
  if (!password.empty()) {
    WriteBytes(dir / "pw.txt", password);
    args.insert(args.end(), {"--password-file", "pw.txt"});
  }
  args.push_back("a.mxs");
  const ProcessResult r = Mlxkit(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadBytes(dir / "a.EXE");
}

uint32_t Le32(const std::string& b, size_t at) {
  return GetLe32(reinterpret_cast<const uint8_t*>(b.data() + at));
}

// The fields of a signed PE32 file, read here by offset as the format has
// them (independently of the code under test).
struct Fields {
  size_t checksum_at = 0;
  uint32_t checksum = 0;
  size_t size_at = 0;  // of the security directory's size
  uint32_t table_offset = 0;
  uint32_t table_size = 0;
  uint32_t entry_length = 0;  // WIN_CERTIFICATE dwLength
  size_t der_length = 0;      // from the PKCS#7's own DER header
};

Fields ReadFields(const std::string& b) {
  Fields f;
  const uint32_t optional = Le32(b, 0x3C) + 24;
  f.checksum_at = optional + 64;
  f.checksum = Le32(b, f.checksum_at);
  f.size_at = optional + 96 + 4 * 8 + 4;
  f.table_offset = Le32(b, f.size_at - 4);
  f.table_size = Le32(b, f.size_at);
  if (f.table_offset + size_t{8} + 4 <= b.size()) {
    f.entry_length = Le32(b, f.table_offset);
    const auto* der = reinterpret_cast<const uint8_t*>(b.data() + f.table_offset + 8);
    if (der[1] < 0x80) {
      f.der_length = 2 + der[1];
    } else {
      const size_t count = der[1] & 0x7F;
      for (size_t i = 0; i < count; ++i) f.der_length = f.der_length << 8 | der[2 + i];
      f.der_length += 2 + count;
    }
  }
  return f;
}

uint32_t ComputedChecksum(std::string b, size_t checksum_at) {
  for (size_t i = 0; i < 4; ++i) b[checksum_at + i] = 0;
  res::PeChecksum sum;
  sum.Add(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
  return sum.Finish();
}

std::vector<std::string> AttributeTypes(const std::string& file) {
  const Fields f = ReadFields(file);
  const auto types = kit::UnauthenticatedAttributeTypes(
      std::span(reinterpret_cast<const uint8_t*>(file.data()) + f.table_offset + 8, f.der_length));
  EXPECT_TRUE(types.has_value()) << "the signature cannot be read back";
  return types.value_or(std::vector<std::string>{});
}

// The sealed file as the format wants it, against the signed one it came from.
void ExpectSealed(const std::string& sealed, const std::string& signed_file,
                  const std::string& compiled) {
  const Fields f = ReadFields(sealed);
  EXPECT_EQ(sealed.substr(sealed.size() - kTrailerSize),
            compiled.substr(compiled.size() - kTrailerSize))
      << "the last 64 bytes are not the trailer";
  EXPECT_EQ(f.entry_length, 8 + f.der_length) << "padding after the PKCS#7 data";
  EXPECT_EQ(f.entry_length % 8, 0u);
  EXPECT_EQ(f.table_size, f.entry_length);
  EXPECT_EQ(size_t{f.table_offset} + f.table_size, sealed.size());
  EXPECT_EQ(f.checksum, ComputedChecksum(sealed, f.checksum_at));
  // Up to the table nothing changed but the two header fields.
  const Fields before = ReadFields(signed_file);
  ASSERT_EQ(f.table_offset, before.table_offset);
  std::string head = sealed.substr(0, f.table_offset);
  std::string signed_head = signed_file.substr(0, f.table_offset);
  for (const size_t at : {f.checksum_at, f.size_at}) {
    head.replace(at, 4, 4, '\0');
    signed_head.replace(at, 4, 4, '\0');
  }
  EXPECT_TRUE(head == signed_head) << "bytes in front of the certificate table changed";
  // The seal is the last attribute; the others kept their order, an earlier
  // seal gone.
  std::vector<std::string> types = AttributeTypes(sealed);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), kit::kSealAttributeOid);
  types.pop_back();
  std::vector<std::string> others = AttributeTypes(signed_file);
  std::erase(others, kit::kSealAttributeOid);
  EXPECT_EQ(types, others);
}

enum class Extra { kNone, kTimestamp, kBlobBefore, kNested, kBlobAfterSeal };

struct PipelineRow {
  const char* what;
  std::string password;
  size_t script_size;
  Extra extra;
};

// compile -> sign -> seal -> verify in `dir`, and what the sealed program
// still does.
void CheckPipeline(const PipelineRow& row, const fs::path& dir) {
  const TestCertificate& cert = Certificate();
  const std::string script = Script(row.script_size);
  const std::string compiled = Compile(dir, script, row.password);
  ASSERT_EQ(Sign(cert, dir / "a.EXE", dir / "signed.exe", row.extra == Extra::kTimestamp).status,
            0);
  fs::path program = dir / "signed.exe";
  if (row.extra == Extra::kBlobBefore) {
    ASSERT_EQ(AddBlob(program, dir / "blob.exe").status, 0);
    program = dir / "blob.exe";
    EXPECT_EQ(AttributeTypes(ReadBytes(program)).size(), 1u);
  }
  if (row.extra == Extra::kNested) {
    const ProcessResult nested = Osslsigncode(
        {"sign", "-nest", "-h", "sha1", "-certs", cert.cert.string(), "-key", cert.key.string(),
         "-in", program.string(), "-out", (dir / "nested.exe").string()});
    ASSERT_EQ(nested.status, 0) << nested.err;
    program = dir / "nested.exe";
    EXPECT_EQ(AttributeTypes(ReadBytes(program)).size(), 1u);
  }
  if (row.extra == Extra::kTimestamp) {
    EXPECT_EQ(AttributeTypes(ReadBytes(program)).size(), 1u);
  }
  const std::string signed_file = ReadBytes(program);
  EXPECT_EQ(ReadFields(signed_file).checksum,
            ComputedChecksum(signed_file, ReadFields(signed_file).checksum_at))
      << "the checksum sum differs from osslsigncode's";
  fs::copy_file(program, dir / "b.EXE");

  ProcessResult r = Mlxkit(dir, {"seal", "b.EXE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("mlxkit: sealed b.EXE (certificate table ", 0), 0u) << r.err;
  std::string sealed = ReadBytes(dir / "b.EXE");
  if (row.extra == Extra::kBlobAfterSeal) {
    // osslsigncode writes attributes sorted: the seal is no longer last.
    ASSERT_EQ(AddBlob(dir / "b.EXE", dir / "c.EXE").status, 0);
    const std::vector<std::string> moved = AttributeTypes(ReadBytes(dir / "c.EXE"));
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_NE(moved.back(), kit::kSealAttributeOid) << "the test no longer moves the seal";
    fs::rename(dir / "c.EXE", dir / "b.EXE");
    const std::string blobbed = ReadBytes(dir / "b.EXE");
    r = Mlxkit(dir, {"seal", "b.EXE"});
    EXPECT_EQ(r.status, 0) << r.err;
    sealed = ReadBytes(dir / "b.EXE");
    ExpectSealed(sealed, blobbed, compiled);
    EXPECT_EQ(AttributeTypes(sealed).size(), 2u) << "the old seal was not replaced";
  } else {
    ExpectSealed(sealed, signed_file, compiled);
  }

  r = Verify(cert, dir / "b.EXE");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("MISMATCH"), std::string::npos) << r.out;

  r = Mlxkit(dir, {"seal", "b.EXE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "mlxkit: b.EXE is already sealed\n");
  EXPECT_TRUE(ReadBytes(dir / "b.EXE") == sealed) << "sealing twice changed the file";

  r = Mlxkit(dir, {"inspect", "b.EXE"});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* line : {"\nsigned: yes (certificate table at ", "\nbody signed: yes\n",
                           "\nsealed: yes\n", "\nconsistent: yes ("}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing in\n" << r.out;
  }

  std::vector<std::string> args{"recompile", "-o", "back.mxs"};
  if (!row.password.empty()) args.insert(args.end(), {"--password-file", "pw.txt"});
  args.push_back("b.EXE");
  r = Mlxkit(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadBytes(dir / "back.mxs") == script) << "recompile lost the script";
}

TEST_F(Seal, SignSealVerify) {
  const PipelineRow rows[] = {
      {"plain", "", 3000, Extra::kNone},
      {"password", "secret \x95\x5C", 50001, Extra::kNone},
      {"a blob attribute before sealing", "", 77, Extra::kBlobBefore},
      {"a nested second signature", "", 4096, Extra::kNested},
      {"a blob attribute added after sealing, sealed again", "pw", 1000, Extra::kBlobAfterSeal},
  };
  const fs::path scratch = ScratchDir();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = scratch / std::to_string(&row - rows);
    fs::create_directories(dir);
    CheckPipeline(row, dir);
  }
}

// A time-stamp is an unauthenticated attribute the seal must keep in front of
// it. osslsigncode before 2.6 (Debian 12's is 2.5) has no built-in
// time-stamping authority and needs a server; the blob rows above stand for
// an attribute that is already there.
TEST_F(Seal, TimeStampedSignSealVerify) {
  if (!CanTimestampOffline()) {
    GTEST_SKIP() << "this osslsigncode cannot time-stamp without a server (no -TSA-certs)";
  }
  CheckPipeline({"time-stamped", "", 123, Extra::kTimestamp}, ScratchDir());
}

// Signing pads the file to 8 bytes before the table: each of the eight
// paddings leaves the trailer found and the seal in place.
TEST_F(Seal, EveryPaddingInFrontOfTheTable) {
  const TestCertificate& cert = Certificate();
  const fs::path scratch = ScratchDir();
  for (size_t size = 200; size < 208; ++size) {
    SCOPED_TRACE("script of " + std::to_string(size) + " bytes");
    const fs::path dir = scratch / std::to_string(size);
    fs::create_directories(dir);
    const std::string compiled = Compile(dir, Script(size), "");
    ASSERT_EQ(Sign(cert, dir / "a.EXE", dir / "b.EXE").status, 0);
    const std::string signed_file = ReadBytes(dir / "b.EXE");
    EXPECT_EQ(ReadFields(signed_file).table_offset - compiled.size(), (8 - size % 8) % 8)
        << "signing did not pad as expected";
    const ProcessResult r = Mlxkit(dir, {"seal", "b.EXE"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSealed(ReadBytes(dir / "b.EXE"), signed_file, compiled);
    EXPECT_EQ(Verify(cert, dir / "b.EXE").status, 0);
  }
}

// The script body lies in the signed bytes: one changed byte breaks the
// signature, sealed or not.
TEST_F(Seal, ChangedBodyByteFailsVerification) {
  const TestCertificate& cert = Certificate();
  const fs::path dir = ScratchDir();
  const std::string compiled = Compile(dir, Script(500), "");
  ASSERT_EQ(Sign(cert, dir / "a.EXE", dir / "b.EXE").status, 0);
  ASSERT_EQ(Mlxkit(dir, {"seal", "b.EXE"}).status, 0);
  ASSERT_EQ(Verify(cert, dir / "b.EXE").status, 0);
  std::string changed = ReadBytes(dir / "b.EXE");
  const size_t body = compiled.size() - kTrailerSize - 250;
  changed[body] = static_cast<char>(changed[body] ^ 0x01);
  WriteBytes(dir / "c.EXE", changed);
  const ProcessResult r = Verify(cert, dir / "c.EXE");
  EXPECT_NE(r.status, 0) << "a changed body byte still verifies:\n" << r.out;
}

// Through a symbolic link the file it names is sealed; the link stays.
TEST_F(Seal, SealsTheFileALinkNames) {
  const fs::path dir = ScratchDir();
  const std::string compiled = Compile(dir, Script(300), "");
  fs::create_directories(dir / "real");
  ASSERT_EQ(Sign(Certificate(), dir / "a.EXE", dir / "real" / "b.EXE").status, 0);
  const std::string signed_file = ReadBytes(dir / "real" / "b.EXE");
  fs::create_symlink("real/b.EXE", dir / "link.EXE");
  const ProcessResult r = Mlxkit(dir, {"seal", "link.EXE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.EXE"));
  ExpectSealed(ReadBytes(dir / "real" / "b.EXE"), signed_file, compiled);
  EXPECT_EQ(Snapshot(dir / "real").size(), 1u) << "a temporary file was left";
}

// The sealed file keeps the program's mode and, sealed by root, the owner
// and group of a program that belongs to another user.
TEST_F(Seal, KeepsModeOwnerAndGroup) {
  const fs::path dir = ScratchDir();
  Compile(dir, Script(300), "");
  ASSERT_EQ(Sign(Certificate(), dir / "a.EXE", dir / "b.EXE").status, 0);
  ASSERT_EQ(chmod((dir / "b.EXE").c_str(), 0750), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "b.EXE").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat((dir / "b.EXE").c_str(), &before), 0);
  const ProcessResult r = Mlxkit(dir, {"seal", "b.EXE"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat after {};
  ASSERT_EQ(stat((dir / "b.EXE").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not sealed by a new file";
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// Run by a user who may not write the program's folder: the reason is
// said, and nothing changes.
TEST_F(Seal, AFolderThatCannotBeWrittenSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  const fs::path dir = ScratchDir();  // root's, 0755
  Compile(dir, Script(300), "");
  ASSERT_EQ(Sign(Certificate(), dir / "a.EXE", dir / "b.EXE").status, 0);
  const auto before = Snapshot(dir);
  const ProcessResult r = RunCommand(
      {.program = "/usr/bin/setpriv",
       .args = {"--reuid=65534", "--regid=65534", "--clear-groups", MLXKIT_REAL, "seal", "b.EXE"},
       .cwd = dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mlxkit: b.EXE cannot be replaced: Permission denied\n");
  EXPECT_TRUE(Snapshot(dir) == before) << "the directory changed";
}

// A write that fails (here past a file-size limit, as on a full disk) leaves
// the program as it was and no temporary file.
TEST_F(Seal, WriteFailureLeavesTheProgram) {
  const fs::path dir = ScratchDir();
  Compile(dir, Script(300), "");
  ASSERT_EQ(Sign(Certificate(), dir / "a.EXE", dir / "b.EXE").status, 0);
  const auto before = Snapshot(dir);
  const ProcessResult r = RunCommand(
      {.program = MLXKIT_REAL, .args = {"seal", "b.EXE"}, .cwd = dir, .file_size_limit = 4096});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mlxkit: b.EXE cannot be replaced: File too large\n");
  EXPECT_TRUE(Snapshot(dir) == before) << "the directory changed";
}

// A signed program that is not sealed yet: inspect says so and finds it
// inconsistent, as recompile would.
TEST_F(Seal, InspectOfSignedUnsealedProgram) {
  const fs::path dir = ScratchDir();
  Compile(dir, Script(100), "");
  ASSERT_EQ(Sign(Certificate(), dir / "a.EXE", dir / "b.EXE").status, 0);
  const ProcessResult r = Mlxkit(dir, {"inspect", "b.EXE"});
  EXPECT_EQ(r.status, 1);
  for (const char* line : {"\nsigned: yes (", "\nbody signed: yes\n",
                           "\nsealed: no (the last 64 bytes are not the trailer in front of the "
                           "signature; run mlxkit seal)\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing in\n" << r.out;
  }
  const ProcessResult plain = Mlxkit(dir, {"inspect", "a.EXE"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("\nsigned: no\n"), std::string::npos) << plain.out;
}

// A signature that cutting or changing the file broke is damaged, not
// missing: seal refuses it as such, and inspect says so.
TEST_F(Seal, DamagedSignatureIsNotCalledUnsigned) {
  const TestCertificate& cert = Certificate();
  const struct {
    const char* what;
    std::function<std::string(std::string)> change;  // of the signed program
    std::string why;
  } rows[] = {
      {"last byte cut", [](std::string p) { return p.substr(0, p.size() - 1); },
       "its security directory names a certificate table that ends past the end of the file "
       "(the file was cut after signing)"},
      {"the table's entry longer than the table",
       [](std::string p) {
         const auto pe = kit::ReadPeSecurity(
             std::span(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
         const uint32_t at = pe->table_offset + kit::certificate::kLength;
         SetLe32(reinterpret_cast<uint8_t*>(p.data()) + at, pe->table_size + 8);
         return p;
       },
       "its certificate table's first entry gives a length that disagrees with the security "
       "directory"},
  };
  const fs::path scratch = ScratchDir();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = scratch / std::to_string(&row - rows);
    fs::create_directories(dir);
    Compile(dir, Script(100), "");
    ASSERT_EQ(Sign(cert, dir / "a.EXE", dir / "s.EXE").status, 0);
    WriteBytes(dir / "p.EXE", row.change(ReadBytes(dir / "s.EXE")));
    const auto before = Snapshot(dir);
    const ProcessResult sealed = Mlxkit(dir, {"seal", "p.EXE"});
    EXPECT_EQ(sealed.status, 1);
    EXPECT_EQ(sealed.err, "mlxkit: p.EXE has a damaged signature: " + row.why +
                              "; sign the compiled program again\n");
    EXPECT_TRUE(Snapshot(dir) == before) << "the directory changed";
    const ProcessResult inspected = Mlxkit(dir, {"inspect", "p.EXE"});
    EXPECT_NE(inspected.out.find("\nsigned: damaged (" + row.why + ")\n"), std::string::npos)
        << inspected.out;
  }
}

void PutLe16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}

void PutLe32(std::string& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A compiled program signed by osslsigncode as d/p.EXE, its bytes changed
// by `edit` first (the fields as ReadFields finds them in the signed file).
void SignedAndEdited(const fs::path& d, const std::function<void(std::string&, const Fields&)>& edit) {
  Compile(d, Script(100), "");
  ASSERT_EQ(Sign(Certificate(), d / "a.EXE", d / "signed.exe").status, 0);
  std::string b = ReadBytes(d / "signed.exe");
  edit(b, ReadFields(b));
  WriteBytes(d / "p.EXE", b);
}

// The largest certificate table seal rewrites (64 MiB).
constexpr uint32_t kMostTableSize = 64 * 1024 * 1024;

struct RefusalRow {
  const char* what;
  std::function<void(const fs::path& dir)> make;  // makes dir/p.EXE
  std::string why;                                // after "mlxkit: p.EXE "
};

// Each refusal: its message, exit 1, and the directory as it was (the
// program untouched, no temporary file left).
TEST_F(Seal, Refusals) {
  const TestCertificate& cert = Certificate();
  const RefusalRow rows[] = {
      {"unsigned compiled program",
       [](const fs::path& d) {
         Compile(d, Script(100), "");
         fs::rename(d / "a.EXE", d / "p.EXE");
       },
       "is not signed: it has no certificate table; sign it first"},
      {"16-bit compiled program",
       [](const fs::path& d) {
         Compile(d, Script(100), "", "--16");
         fs::rename(d / "a.EXE", d / "p.EXE");
       },
       "is not signed: it is not a PE program"},
      {"text file", [](const fs::path& d) { WriteBytes(d / "p.EXE", "echo hello\r\n"); },
       "is not signed: it is not a PE program"},
      {"signed launcher without a script",
       [&cert](const fs::path& d) {
         fs::copy_file(fs::path(MLX_CROSS_BIN) / "mlxstb32.exe", d / "l.exe");
         ASSERT_EQ(Sign(cert, d / "l.exe", d / "p.EXE").status, 0);
       },
       "has no trailer in front of its signature: it is not a compiled program, or it was "
       "changed after compiling"},
      {"bytes appended after the signature",
       [&cert](const fs::path& d) {
         Compile(d, Script(100), "");
         ASSERT_EQ(Sign(cert, d / "a.EXE", d / "p.EXE").status, 0);
         WriteBytes(d / "p.EXE", ReadBytes(d / "p.EXE") + "appended");
       },
       "has bytes after its certificate table"},
      {"missing file", [](const fs::path&) {}, "cannot be read: No such file or directory"},
      // The certificate table's one entry (WIN_CERTIFICATE): length, revision
      // 2.0 (0x0200), type PKCS#7 signed data (2), then the signature.
      {"certificate entry of revision 1.0",
       [](const fs::path& d) {
         SignedAndEdited(d, [](std::string& b, const Fields& f) { PutLe16(b, f.table_offset + 4, 0x0100); });
       },
       "has a certificate table that is not a PKCS#7 signature"},
      {"certificate entry of type X.509",
       [](const fs::path& d) {
         SignedAndEdited(d, [](std::string& b, const Fields& f) { PutLe16(b, f.table_offset + 6, 1); });
       },
       "has a certificate table that is not a PKCS#7 signature"},
      {"certificate entry longer than the table",
       [](const fs::path& d) {
         SignedAndEdited(d, [](std::string& b, const Fields& f) {
           PutLe32(b, f.table_offset, f.table_size + 8);
         });
       },
       "has a damaged signature: its certificate table's first entry gives a length that "
       "disagrees with the security directory; sign the compiled program again"},
      {"certificate entry shorter than its own header",
       [](const fs::path& d) {
         SignedAndEdited(d, [](std::string& b, const Fields& f) { PutLe32(b, f.table_offset, 4); });
       },
       "has a damaged signature: its certificate table's first entry gives a length that "
       "disagrees with the security directory; sign the compiled program again"},
      {"a second entry in the table",
       [](const fs::path& d) {
         SignedAndEdited(d, [](std::string& b, const Fields& f) {
           std::string second(16, '\0');
           PutLe32(second, 0, 16);
           PutLe16(second, 4, 0x0200);
           PutLe16(second, 6, 2);
           b += second;
           PutLe32(b, f.size_at, f.table_size + 16);
         });
       },
       "has more than one entry in its certificate table"},
      {"a table of more than 64 MiB",
       [](const fs::path& d) {
         uint32_t table_offset = 0;
         SignedAndEdited(d, [&table_offset](std::string& b, const Fields& f) {
           PutLe32(b, f.size_at, kMostTableSize + 8);
           table_offset = f.table_offset;
         });
         // The table's zeros as a hole in the file.
         fs::resize_file(d / "p.EXE", uint64_t{table_offset} + kMostTableSize + 8);
       },
       "has a certificate table too large to seal"},
  };
  const fs::path scratch = ScratchDir();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = scratch / std::to_string(&row - rows);
    fs::create_directories(dir);
    row.make(dir);
    const auto before = Snapshot(dir);
    const ProcessResult r = Mlxkit(dir, {"seal", "p.EXE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mlxkit: p.EXE " + row.why + "\n");
    EXPECT_TRUE(Snapshot(dir) == before) << "the directory changed";
  }
}

}  // namespace
}  // namespace mlx::test
