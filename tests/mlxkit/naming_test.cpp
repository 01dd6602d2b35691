// Output-name checks of mlxkit: same name, and a derived name that left the
// input's directory.
#include "mlxkit/naming.h"

#include <gtest/gtest.h>

#include "packaging/paths.h"

namespace mlx::kit {
namespace {

struct Row {
  const char* input;
  const char* output;  // null: derived for compile, as mlxkit32.exe derives it
  OutputCheck expected;
};

TEST(Naming, RefusesSameNameAndDerivedNamesOutsideTheDirectory) {
  const Row rows[] = {
      {"a.mxs", nullptr, OutputCheck::kFine},
      {"dir/a.b.mxs", nullptr, OutputCheck::kFine},
      {"my.dir/a", nullptr, OutputCheck::kFine},
      {"a.EXE", nullptr, OutputCheck::kSameName},
      {"d/A.exe", nullptr, OutputCheck::kSameName},  // named alike, as on Windows
      {"a.mxs", "a.MXS", OutputCheck::kSameName},
      {"a.mxs", "out/a.mxs", OutputCheck::kFine},
      {"a.mxs", "../elsewhere/b.EXE", OutputCheck::kFine},  // chosen: anywhere
      // UTF-8 "ぁ" (E3 81 81) before a '/': in code page 932 the second 0x81
      // leads a pair that takes the '/' along.
      {"x.d\xE3\x81\x81/f.mxs", nullptr, OutputCheck::kOtherDirectory},
      {"x.d\xE3\x81\x81/f.mxs", "x.d\xE3\x81\x81/f.EXE", OutputCheck::kFine},
      // Without a dot before it the swallowed '/' does no harm.
      {"xd\xE3\x81\x81/f.mxs", nullptr, OutputCheck::kFine},
      // CP932 表 (95 5C): its trail byte is no separator on either side.
      {"\x95\x5C.mxs", nullptr, OutputCheck::kFine},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.input << " -> " << (row.output ? row.output : "(derived)"));
    char derived[kPathStore];
    const char* output = row.output;
    if (output == nullptr) {
      ASSERT_TRUE(DeriveOutputName(row.input, Direction::kCompile, derived, NextCp932Char));
      output = derived;
    }
    EXPECT_EQ(CheckOutputName(row.input, output, row.output == nullptr), row.expected);
  }
}

}  // namespace
}  // namespace mlx::kit
