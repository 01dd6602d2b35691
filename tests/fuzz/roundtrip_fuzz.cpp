// Compile -> recompile gives back any script with any password up to 63
// bytes, from either template, also when every read yields only part of what
// was asked; a disk that fills up fails with the message of the region being
// written and costs no earlier output. The compiled program must equal the
// format's layout built independently of the operation.
//
// Input: flags, fault parameter (2 bytes), password length, the password,
// then the script.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "memory_host.h"
#include "operation_fixtures.h"
#include "packaging/digest.h"
#include "packaging/operations.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using mlx::Message;
using mlx::PackagingSettings;
using mlx::test::Bytes;
using mlx::test::MemoryHost;
using mlx::test::PathMsg;

const char kScript[] = "C:\\w\\a.mxs";
const char kProgram[] = "C:\\w\\a.EXE";
const char kRecovered[] = "C:\\w\\a.MXS";

enum Flags : uint8_t {
  kTemplate32 = 1 << 0,
  kTemplateSize = 3 << 1,   // 1 byte, 700 bytes, one work buffer, the real size
  kFaultWhere = 1 << 3,     // 0: fault while compiling, 1: while recompiling
  kFaultKind = 3 << 4,      // none, short reads, disk space, none with a long script
  kOlderOutputs = 1 << 6,   // outputs of both names exist beforehand
};

size_t TemplateSize(uint8_t flags) {
  switch ((flags & kTemplateSize) >> 1) {
    case 0: return 1;
    case 1: return 700;
    case 2: return mlx::kWorkBufferSize;
    default:
      return (flags & kTemplate32) != 0 ? mlx::test::kTemplate32Size
                                        : mlx::test::kTemplate16Size;
  }
}

// Made once per size: building them is most of a short run's time.
const Bytes& Template(size_t size) {
  static std::map<size_t, Bytes> made;
  auto found = made.find(size);
  if (found == made.end()) found = made.emplace(size, mlx::test::FakeTemplate(size)).first;
  return found->second;
}

enum Fault { kNoFault, kShortReads, kDiskSpace };

Fault FaultOf(uint8_t flags) {
  switch ((flags & kFaultKind) >> 4) {
    case 1: return kShortReads;
    case 2: return kDiskSpace;
    default: return kNoFault;
  }
}

// The long kind: the script's bytes repeated past one work buffer, so that
// the body crosses a chunk boundary whatever the input's size.
bool LongScript(uint8_t flags) { return (flags & kFaultKind) == kFaultKind; }

void ApplyFault(MemoryHost& host, Fault fault, uint16_t param) {
  // Short reads of at least 64 bytes: a shorter read of the last 64 bytes
  // means "no trailer", which the trailer fuzzer covers.
  if (fault == kShortReads) host.read_chunk = param < 64 ? 64 + param : param;
  if (fault == kDiskSpace) host.disk_space = param;
}

void CheckReleased(const MemoryHost& host) {
  FUZZ_CHECK(host.shown.size() == 1);
  FUZZ_CHECK(host.OpenHandles() == 0);
  FUZZ_CHECK(!host.buffer_locked);
  FUZZ_CHECK(!host.wait_cursor);
  FUZZ_CHECK(host.Temporaries().empty());
  for (const auto& read : host.reads) FUZZ_CHECK(read.size <= mlx::kWorkBufferSize);
}

// Recompiles `program` on a host of its own; returns what was shown.
mlx::test::Shown Recompile(const Bytes& program, const PackagingSettings& settings,
                           bool older_output, Fault fault, uint16_t param, Bytes* recovered) {
  MemoryHost host;
  host.files[kProgram] = program;
  if (older_output) host.files[kRecovered] = mlx::test::FromText("older script");
  ApplyFault(host, fault, param);
  auto after = host.files;
  mlx::RecompileProgram(host, host, settings, kProgram, kRecovered);
  CheckReleased(host);
  if (recovered != nullptr && host.shown[0].message == Message::kRecompileDone) {
    *recovered = host.files[kRecovered];
    after[kRecovered] = *recovered;
  }
  FUZZ_CHECK(host.files == after);
  return host.shown[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mlx::fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const uint16_t param = in.Le16();
  const std::string password_bytes = in.Take(in.Byte() % (mlx::kPasswordMax + 1));
  const std::string password(password_bytes.c_str());
  std::string rest = in.Rest();
  if (LongScript(flags) && !rest.empty()) {
    rest = mlx::fuzz::Cycled(rest, rest.size() + mlx::kWorkBufferSize, '\0');
  }
  const Bytes script(rest.begin(), rest.end());

  const uint32_t choice = (flags & kTemplate32) != 0 ? mlx::kTemplate32 : mlx::kTemplate16;
  const uint16_t id = choice == mlx::kTemplate32 ? 5010 : 5000;
  const Fault fault = FaultOf(flags);
  const bool fault_in_compile = (flags & kFaultWhere) == 0;
  const bool older_outputs = (flags & kOlderOutputs) != 0;
  const PackagingSettings settings = mlx::test::Settings(password, choice);

  MemoryHost host;
  host.templates[id] = Template(TemplateSize(flags));
  host.files[kScript] = script;
  if (older_outputs) host.files[kProgram] = mlx::test::FromText("older program");
  if (fault_in_compile) ApplyFault(host, fault, param);
  auto after = host.files;

  mlx::CompileScript(host, host, settings, kScript, kProgram);
  CheckReleased(host);

  // A script that itself ends in the magic is taken for a compiled program.
  if (script.size() >= 64 && std::memcmp(script.data() + script.size() - 5, "MXHDR", 5) == 0) {
    FUZZ_CHECK(host.shown[0] == PathMsg(Message::kAlreadyCompiled, kScript));
    FUZZ_CHECK(host.files == after);
    return 0;
  }
  const Bytes expected = mlx::test::ReferenceProgram(host.templates[id], script, settings);
  if (fault_in_compile && fault == kDiskSpace && expected.size() > param) {
    // The first short write names the region: template, body or trailer.
    const size_t template_size = host.templates[id].size();
    const Message message = param < template_size                 ? Message::kWriteErrorTemplate
                            : param < template_size + script.size() ? Message::kWriteErrorBody
                                                                    : Message::kWriteErrorTrailer;
    FUZZ_CHECK(host.shown[0] == PathMsg(message, kProgram));
    FUZZ_CHECK(host.files == after);
    return 0;
  }
  FUZZ_CHECK(host.shown[0] == PathMsg(Message::kCompileDone, kProgram));
  after[kProgram] = expected;
  FUZZ_CHECK(host.files == after);

  // Back again with the same password.
  Bytes recovered;
  const mlx::test::Shown shown =
      Recompile(expected, settings, older_outputs, fault_in_compile ? kNoFault : fault, param,
                &recovered);
  if (!fault_in_compile && fault == kDiskSpace && script.size() > param) {
    FUZZ_CHECK(shown == PathMsg(Message::kWriteErrorBody, kRecovered));
  } else {
    FUZZ_CHECK(shown == PathMsg(Message::kRecompileDone, kRecovered));
    FUZZ_CHECK(recovered == script);
  }

  // Without the password, and with another one, it is refused - unless the
  // other password happens to have the same digest.
  if (!password.empty() && fault == kNoFault) {
    FUZZ_CHECK(Recompile(expected, mlx::test::Settings(""), older_outputs, kNoFault, 0,
                         nullptr) == PathMsg(Message::kPasswordNeeded, kProgram));
    std::string other = password;
    other.back() = static_cast<char>(other.back() == 'x' ? 'y' : 'x');
    const PackagingSettings other_settings = mlx::test::Settings(other);
    const bool same_digest = std::memcmp(other_settings.digest, settings.digest, 8) == 0;
    Bytes again;
    const mlx::test::Shown other_shown =
        Recompile(expected, other_settings, older_outputs, kNoFault, 0, &again);
    if (same_digest) {
      FUZZ_CHECK(other_shown == PathMsg(Message::kRecompileDone, kRecovered));
      FUZZ_CHECK(again == script);
    } else {
      FUZZ_CHECK(other_shown == PathMsg(Message::kPasswordWrong, kProgram));
    }
  }
  return 0;
}
