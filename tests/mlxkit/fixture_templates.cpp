// BuiltTemplates() of mlxkit_fixture: the stand-in templates.
#include "fixture_templates.h"

#include "mlxkit/command/templates.h"

namespace mlx::kit {

std::span<const LauncherTemplate> BuiltTemplates() {
  // Static, so the bytes outlive every call: the table below keeps only pointers and sizes into
  // these vectors.
  static const std::vector<uint8_t> t32 = test::FixtureTemplateBytes(5010);
  static const std::vector<uint8_t> t16 = test::FixtureTemplateBytes(5000);
  static const LauncherTemplate templates[] = {
      {5010, "mlxstb32.exe", t32.data(), t32.size()},
      {5000, "MLXSTB.EXE", t16.data(), t16.size()},
  };
  // The span covers both entries, 5010 before 5000, and stays valid for the whole program.
  return templates;
}

}  // namespace mlx::kit
