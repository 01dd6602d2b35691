// Proof of the bench's registry helpers: values written with exact CP932
// bytes are what a program reads with RegQueryValueA, and deleted keys are
// gone. Runs under RESOURCE_LOCK wine_registry.
#include <string>

#include "winetest.h"

namespace {

using namespace winetest;

constexpr const char* kClass = "BoxDemo.File";
constexpr const char* kCommandKey = "BoxDemo.File\\shell\\open\\command";

// `length` bytes of CP932 text with 0x5C trail bytes, ending in ASCII so that
// any length fits.
std::string ValueOfLength(size_t length) {
  std::string unit = Cp932("表ソ ");
  std::string value;
  while (value.size() + unit.size() <= length) value += unit;
  value.append(length - value.size(), 'a');
  return value;
}

TEST(BenchRegistryTest, ProgramReadsValuesOfEveryLength) {
  for (size_t length : {0u, 127u, 128u, 511u, 512u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::string value = ValueOfLength(length);
    ASSERT_EQ(value.size(), length);
    SetClassesRootDefault(kCommandKey, value);
    std::optional<std::string> stored = ClassesRootDefault(kCommandKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(SameBytes(value, *stored));

    Result r = Execute({.program = CrossBin() / "boxdemo.exe", .tail = "/reg"});
    ASSERT_EQ(r.boxes.size(), 1u) << Describe(r);
    EXPECT_TRUE(SameBytes(value, r.boxes[0].text));
    EXPECT_EQ(r.exit_code, static_cast<int>(length + 1)) << "size with terminator";
  }
}

TEST(BenchRegistryTest, DeletedTreeIsGoneAndLaunchAppliesChanges) {
  EditRegistry({SetValue(Root::ClassesRoot, ".bxd", "", kClass),
                SetValue(Root::ClassesRoot, kCommandKey, "", Cp932("\"Z:\\表\\x.exe\" \"%1\""))});
  DeleteClassesRootKey(kClass);
  EXPECT_EQ(ClassesRootDefault(kCommandKey), std::nullopt);
  EXPECT_EQ(ClassesRootDefault(".bxd"), kClass) << "a sibling key stays";

  // Changes given with the run are made before the program starts.
  Result r = Execute({.program = CrossBin() / "boxdemo.exe",
                      .tail = "/reg",
                      .registry = {SetValue(Root::ClassesRoot, kCommandKey, "", Cp932("ｺﾏﾝﾄﾞ表"))}});
  ASSERT_EQ(r.boxes.size(), 1u) << Describe(r);
  EXPECT_TRUE(SameBytes(Cp932("ｺﾏﾝﾄﾞ表"), r.boxes[0].text));

  EditRegistry({DeleteKey(Root::ClassesRoot, kClass), DeleteKey(Root::ClassesRoot, ".bxd")});
  r = Execute({.program = CrossBin() / "boxdemo.exe", .tail = "/reg"});
  EXPECT_EQ(r.exit_code, 0);
  ExpectBoxes(r, {{.text = Cp932("(なし)")}});
  EXPECT_EQ(ClassesRootDefault(".bxd"), std::nullopt);
}

}  // namespace
