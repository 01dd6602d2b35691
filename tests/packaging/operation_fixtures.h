// Shared pieces of the operation tests: settings with a password, and the
// compiled program as the format lays it out, built independently of the
// operations.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "memory_host.h"
#include "reference_scramble.h"
#include "packaging/digest.h"
#include "packaging/operations.h"
#include "packaging/paths.h"
#include "packaging/settings.h"

namespace mlx::test {

inline constexpr size_t kTemplate32Size = 28672;
inline constexpr size_t kTemplate16Size = 37376;

// The settings as a front end leaves them: password in place, digest run.
inline PackagingSettings Settings(const std::string& password, uint32_t template_choice = 1) {
  PackagingSettings s;
  s.template_choice = static_cast<TemplateChoice>(template_choice);
  std::memcpy(s.password, password.c_str(), password.size() + 1);
  RunDigestStep(s);
  return s;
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

// The output a front end names for `input` (NameOutput without a chosen
// name): held here so that a test can hand it over as the front ends do.
class DerivedOutput {
 public:
  DerivedOutput(const std::string& input, Direction direction)
      : path_(NameOutput(input.c_str(), nullptr, direction, store_, NextCp932Char)) {}
  const char* path() const { return path_; }  // null: the name would not fit

 private:
  char store_[kPathStore];
  const char* path_;
};

using Operation = mlx::Outcome (*)(PackagingHost&, UserFeedback&, const PackagingSettings&,
                              const char* input, const char* output);

struct FailureRow {
  const char* what;
  std::function<void(MemoryHost&, PackagingSettings&, std::string& input)> setup;
  Shown expected;
  bool cursor_set;      // the wait cursor was set (and the arrow restored)
  size_t open_at_show;  // files still open when the message came
};

// Runs `operation` once per row, on a host that `prepare` fills and with the
// settings of password "pw", after the row's setup: one message while the
// row's files are open, the same as the returned outcome, and the file
// system as it was (any earlier output untouched, no temporary left),
// nothing open, the buffer released and the cursor back.
inline void ExpectEachFailureLeavesTheFiles(std::span<const FailureRow> rows, Operation operation,
                                            Direction direction, const std::string& default_input,
                                            const std::function<void(MemoryHost&)>& prepare) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryHost host;
    prepare(host);
    PackagingSettings settings = Settings("pw");
    std::string input = default_input;
    row.setup(host, settings, input);
    const auto before = host.files;

    const DerivedOutput output(input, direction);
    const mlx::Outcome outcome = operation(host, host, settings, input.c_str(), output.path());

    EXPECT_EQ(host.shown, std::vector<Shown>{row.expected});
    EXPECT_NE(outcome.kind, OutcomeKind::kDone);
    if (row.expected.kind == Shown::kCall) {
      EXPECT_EQ(TemplateCallName(outcome.call), row.expected.call);
    } else {
      EXPECT_EQ(outcome.message, row.expected.message);
    }
    EXPECT_EQ(host.files, before);
    EXPECT_EQ(host.OpenHandles(), 0u);
    EXPECT_FALSE(host.buffer_locked);
    EXPECT_FALSE(host.wait_cursor);
    EXPECT_EQ(host.cursor_changes, row.cursor_set ? 2 : 0);
    ASSERT_EQ(host.open_at_show.size(), 1u);
    EXPECT_EQ(host.wait_at_show[0], row.cursor_set);
    EXPECT_EQ(host.open_at_show[0], row.open_at_show);
  }
}

}  // namespace mlx::test
