// The built mlxstb32.exe as a file: a PE32 i386 GUI program without
// relocations that imports from kernel32, user32, advapi32 and version only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "packaging/format.h"
#include "wine_support.h"

namespace {

using mlx::GetLe16;
using mlx::GetLe32;

struct Section {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_offset;
  uint32_t raw_size;
};

class LauncherImage : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = mlx::launcher_test::ReadBytes(MLX_LAUNCHER_EXE);
    ASSERT_GE(bytes_.size(), 0x40u);
    pe_ = GetLe32(&bytes_[0x3C]);
    ASSERT_LT(pe_ + 24 + 96, bytes_.size());
    const uint32_t sections = GetLe16(&bytes_[pe_ + 6]);
    const uint32_t optional_size = GetLe16(&bytes_[pe_ + 20]);
    for (uint32_t i = 0; i < sections; ++i) {
      const uint8_t* s = &bytes_[pe_ + 24 + optional_size + 40 * i];
      sections_.push_back({GetLe32(s + 12), GetLe32(s + 8), GetLe32(s + 20), GetLe32(s + 16)});
    }
  }

  // File offset of a relative virtual address, or 0 when no section holds it.
  size_t FileOffset(uint32_t rva) const {
    for (const Section& s : sections_) {
      if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size) {
        return s.raw_offset + (rva - s.virtual_address);
      }
    }
    return 0;
  }

  const uint8_t* Optional() const { return &bytes_[pe_ + 24]; }

  std::vector<uint8_t> bytes_;
  uint32_t pe_ = 0;
  std::vector<Section> sections_;
};

TEST_F(LauncherImage, IsAPe32I386GuiProgram) {
  EXPECT_EQ(bytes_[0], 'M');
  EXPECT_EQ(bytes_[1], 'Z');
  EXPECT_EQ(GetLe32(&bytes_[pe_]), 0x00004550u) << "PE signature";
  EXPECT_EQ(GetLe16(&bytes_[pe_ + 4]), 0x014Cu) << "machine i386";
  EXPECT_EQ(GetLe16(Optional()), 0x010Bu) << "PE32 optional header";
  EXPECT_EQ(GetLe16(Optional() + 68), 2u) << "subsystem Windows GUI";
  EXPECT_NE(GetLe16(&bytes_[pe_ + 22]) & 0x0001, 0) << "relocations stripped";
  EXPECT_EQ(GetLe32(Optional() + 96 + 5 * 8 + 4), 0u) << "no base relocation directory";
  std::printf("mlxstb32.exe: %zu bytes\n", bytes_.size());
}

TEST_F(LauncherImage, ImportsFromTheFourSystemLibrariesOnly) {
  const uint32_t import_rva = GetLe32(Optional() + 96 + 1 * 8);
  size_t descriptor = FileOffset(import_rva);
  ASSERT_NE(descriptor, 0u);
  std::set<std::string> libraries;
  for (; GetLe32(&bytes_[descriptor + 12]) != 0; descriptor += 20) {
    const size_t name = FileOffset(GetLe32(&bytes_[descriptor + 12]));
    ASSERT_NE(name, 0u);
    std::string library(reinterpret_cast<const char*>(&bytes_[name]));
    std::transform(library.begin(), library.end(), library.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    libraries.insert(library);
  }
  EXPECT_EQ(libraries,
            (std::set<std::string>{"advapi32.dll", "kernel32.dll", "user32.dll", "version.dll"}));
}

}  // namespace
