// The built mlxstb32.exe as a file: a PE32 i386 GUI program with relocations,
// for address space layout randomisation (and data execution prevention),
// that imports from kernel32 only, a known DLL (everything else is loaded
// from the system directory at run time), and carries its manifest within
// its size budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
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

  // The entry `id` of the resource directory at `directory` (an offset into
  // the resource section): the entry's second field, or nullopt.
  std::optional<uint32_t> DirectoryEntry(size_t section, uint32_t directory, uint32_t id) const {
    const uint8_t* table = &bytes_[section + directory];
    const uint32_t entries = GetLe16(table + 12) + GetLe16(table + 14);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* entry = table + 16 + 8 * i;
      if (GetLe32(entry) == id) return GetLe32(entry + 4);
    }
    return std::nullopt;
  }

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
  // Mandatory ASLR with "disallow stripped images" (Exploit protection)
  // refuses a program without them.
  EXPECT_EQ(GetLe16(&bytes_[pe_ + 22]) & 0x0001, 0) << "relocations stripped";
  EXPECT_GT(GetLe32(Optional() + 96 + 5 * 8 + 4), 0u) << "no base relocation directory";
  const uint16_t dll_characteristics = GetLe16(Optional() + 70);
  EXPECT_NE(dll_characteristics & 0x0040, 0) << "DYNAMIC_BASE";
  EXPECT_NE(dll_characteristics & 0x0100, 0) << "NX_COMPAT";
  std::printf("mlxstb32.exe: %zu bytes\n", bytes_.size());
  // Headers for four sections (code, relocations, uninitialised data,
  // resources: 1,024 bytes, as their table no longer fits 512), code and
  // imports in 5,120 bytes, relocations in 512, resources in 3,072.
  EXPECT_LE(bytes_.size(), 9728u) << "the template's size budget";
}

// The manifest: resource type 24, id 1, the first language; asInvoker
// without UI access, and every system from Vista to Windows 10/11.
TEST_F(LauncherImage, CarriesItsManifest) {
  const uint32_t resource_rva = GetLe32(Optional() + 96 + 2 * 8);
  const size_t section = FileOffset(resource_rva);
  ASSERT_NE(section, 0u);
  const auto type = DirectoryEntry(section, 0, 24);
  ASSERT_TRUE(type.has_value()) << "no manifest resource";
  ASSERT_NE(*type & 0x80000000u, 0u);
  const auto name = DirectoryEntry(section, *type & 0x7FFFFFFFu, 1);
  ASSERT_TRUE(name.has_value()) << "the manifest is not id 1";
  const uint8_t* languages = &bytes_[section + (*name & 0x7FFFFFFFu)];
  const uint32_t data_entry = GetLe32(languages + 16 + 4);
  const uint8_t* data = &bytes_[section + data_entry];
  const size_t at = FileOffset(GetLe32(data));
  ASSERT_NE(at, 0u);
  const std::string manifest(reinterpret_cast<const char*>(&bytes_[at]), GetLe32(data + 4));
  const char* const parts[] = {
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
  };
  for (const char* part : parts) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part << " missing in " << manifest;
  }
  EXPECT_EQ(manifest.rfind("<?xml version=\"1.0\"", 0), 0u) << manifest;
  EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
}

// A statically imported library that is not a known DLL would be looked up
// in the program's own folder first.
TEST_F(LauncherImage, ImportsOnlyKnownDlls) {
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
            (std::set<std::string>{"kernel32.dll"}));
}

}  // namespace
