// mlxauto follows a program's children by the parent ids of a process
// snapshot; an id that came back into use must not make a stranger a child.
#include "lineage.h"

#include <gtest/gtest.h>

namespace {

using mlxauto::CreatedDuring;
using mlxauto::Lifetime;

TEST(Lineage, AChildIsCreatedWhileItsParentRuns) {
  struct Row {
    const char* what;
    std::uint64_t child_created;
    Lifetime parent;
    bool child;
  } rows[] = {
      {"created while the parent runs", 150, {100, std::nullopt}, true},
      {"created while the parent ran, which has ended", 150, {100, 200}, true},
      {"created in the tick the parent started", 100, {100, std::nullopt}, true},
      {"created in the tick the parent ended", 200, {100, 200}, true},
      // The desktop process or services.exe, long-lived, whose creator's id
      // a newly started program holds now.
      {"created before the parent, which holds its creator's old id", 50, {100, std::nullopt}, false},
      {"created after the parent ended, by the id's next holder", 250, {100, 200}, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(CreatedDuring(row.child_created, row.parent), row.child) << row.what;
}

}  // namespace
