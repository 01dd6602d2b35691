// The built MLXSTB.EXE as the Windows loader sees it: header fields, tables in
// the order the loader sizes them by, imports by ordinal from the four
// system modules only, nothing exported, and readable resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ne_reader.h"

namespace {

constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtVersion = 16;

class NeImage : public testing::Test {
 protected:
  // Loads and parses the executable once for the whole suite. If that fails, image_ stays null and
  // load_error_ records why, so each test fails in SetUp with that message instead of
  // dereferencing a null pointer.
  static void SetUpTestSuite() {
    std::ifstream in(MLXSTB_EXE_PATH, std::ios::binary);
    if (!in) {
      load_error_ = std::string("cannot read ") + MLXSTB_EXE_PATH +
                    " (build the cross preset first)";
      return;
    }
    // The iterator pair copies every byte up to end of stream, so the whole file is held in memory
    // before parsing.
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    std::string error;
    // The byte vector is moved in, so from here only the returned Image holds the file contents.
    std::optional<ne::Image> image = ne::ReadImage(std::move(bytes), error);
    if (!image) {
      load_error_ = "not a readable NE file: " + error;
      return;
    }
    // This is a heap copy owned by the suite and freed in TearDownTestSuite. The static pointer
    // lets every test in the fixture share one parse.
    image_ = new ne::Image(std::move(*image));
  }
  static void TearDownTestSuite() {
    delete image_;
    image_ = nullptr;
  }
  // ASSERT ends the test on a missing image, so image() is never reached with image_ null.
  void SetUp() override { ASSERT_NE(image_, nullptr) << load_error_; }

  static const ne::Image& image() { return *image_; }

 private:
  static inline ne::Image* image_ = nullptr;
  static inline std::string load_error_;
};

TEST_F(NeImage, HeaderFields) {
  const ne::Image& im = image();
  EXPECT_EQ(im.Header16(ne::header::kExpectedVersion), 0x030A) << "Windows 3.10";
  EXPECT_EQ(im.Header16(ne::header::kHeap), 4096);
  EXPECT_EQ(im.Header16(ne::header::kStack), 12288);
  EXPECT_EQ(im.Header8(ne::header::kExeType), 2) << "Windows";

  const uint16_t flags = im.Header16(ne::header::kFlags);
  EXPECT_TRUE(flags & ne::kFlagMultipleData) << "separate data per instance";
  EXPECT_FALSE(flags & ne::kFlagSingleData);
  EXPECT_FALSE(flags & ne::kFlagLibrary);
  EXPECT_EQ(flags & 0x0030, 0) << "bits the loader keeps for itself";

  // Segment numbers in the header are 1-based: 1 is the code segment checked here and 2 is the
  // data segment, as kCs, kSs and kAutoData expect below.
  ASSERT_EQ(im.segments.size(), 2u);
  const ne::Segment& code = im.segments[0];
  const ne::Segment& data = im.segments[1];
  EXPECT_FALSE(code.flags & ne::kSegmentData);
  EXPECT_TRUE(data.flags & ne::kSegmentData);
  for (const ne::Segment& s : im.segments) {
    EXPECT_EQ(s.flags & 0x0006, 0) << "bits the loader keeps for itself";
    // min_alloc is the allocation size and file_length is the part filled from the file, so the
    // file part may not exceed the allocation.
    EXPECT_LE(s.file_length, s.min_alloc);
  }

  EXPECT_EQ(im.Header16(ne::header::kAutoData), 2);
  EXPECT_EQ(im.Header16(ne::header::kCs), 1);
  // The entry offset must fall inside the bytes of the code segment that come from the file.
  EXPECT_LT(im.Header16(ne::header::kIp), code.file_length);
  EXPECT_EQ(im.Header16(ne::header::kSs), 2);
  EXPECT_EQ(im.Header16(ne::header::kSp), 0) << "top of the automatic data segment";
  // Worked: heap 4096 plus stack 12288 is 16384, so the data segment's min_alloc may be at most
  // 65536 - 16384 = 49152 bytes for all three to share one segment.
  EXPECT_LE(data.min_alloc + 4096 + 12288, 0x10000u) << "data, heap and stack in one segment";

  // Task start-up writes its instance data into the first 16 bytes.
  ASSERT_GE(data.file_length, 16u);
  const std::vector<uint8_t> zeros(16, 0);
  // file_offset is a byte offset into bytes. The ASSERT above keeps this 16-byte read inside the
  // segment's file data.
  EXPECT_EQ(0, std::memcmp(&im.bytes[data.file_offset], zeros.data(), 16));
}

TEST_F(NeImage, TablesInTheOrderTheLoaderSizesThemBy) {
  // The loader takes each table's length from the offset of the next one.
  const ne::Image& im = image();
  // Strictly increasing offsets in this order make every length taken from the next table's offset
  // positive.
  const size_t order[] = {ne::header::kSegmentTable, ne::header::kResourceTable,
                          ne::header::kResidentNames, ne::header::kModuleReferences,
                          ne::header::kImportedNames, ne::header::kEntryTable};
  for (size_t i = 1; i < std::size(order); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(im.Header16(order[i - 1]), im.Header16(order[i]));
  }
  // Each segment table entry is 8 bytes. Worked: with 2 segments, the resource table must start
  // exactly 16 bytes after the segment table, with no slack in between.
  EXPECT_EQ(im.Table(ne::header::kResourceTable) - im.Table(ne::header::kSegmentTable),
            im.segments.size() * 8);
  // Each module reference is a 2-byte entry, so the four modules leave exactly 8 bytes before the
  // imported names.
  EXPECT_EQ(im.Table(ne::header::kImportedNames) - im.Table(ne::header::kModuleReferences),
            im.modules.size() * 2);
}

TEST_F(NeImage, ModuleNameAndDescription) {
  const ne::Image& im = image();
  ASSERT_EQ(im.resident_names.size(), 1u) << "the module name only: nothing exported";
  EXPECT_EQ(im.resident_names[0].text, "MLXSTB");
  // Ordinal 0 marks the module name itself, not an exported entry point.
  EXPECT_EQ(im.resident_names[0].ordinal, 0);
  ASSERT_EQ(im.nonresident_names.size(), 1u) << "the description only: nothing exported";
  EXPECT_EQ(im.nonresident_names[0].text, "MLXSTB.EXE");
  EXPECT_EQ(im.nonresident_names[0].ordinal, 0);
}

TEST_F(NeImage, ExportsNothing) {
  const ne::Image& im = image();
  ASSERT_FALSE(im.entry_table.empty());
  // The leading byte is the bundle count, and a count of 0 ends the table. A single zero byte
  // therefore means no entries at all.
  EXPECT_EQ(im.entry_table[0], 0) << "the entry table has no bundle";
  EXPECT_EQ(im.Header16(ne::header::kMovableEntries), 0);
}

TEST_F(NeImage, ImportsOnlyFromTheFourSystemModules) {
  // Order matters: relocation records name their module by 1-based position in this list.
  EXPECT_EQ(image().modules, (std::vector<std::string>{"KERNEL", "USER", "SHELL", "VER"}));
}

// The functions the launcher imports, with the ordinals under which the
// system modules export them.
struct Import {
  const char* module;
  uint16_t ordinal;
  const char* name;
};
// Each (module, ordinal) pair must appear exactly once among the data segment's relocations. The
// names only label trace messages.
constexpr Import kImports[] = {
    {"KERNEL", 30, "WaitEvent"},        {"KERNEL", 47, "GetModuleHandle"},
    {"KERNEL", 48, "GetModuleUsage"},   {"KERNEL", 49, "GetModuleFileName"},
    {"KERNEL", 50, "GetProcAddress"},   {"KERNEL", 74, "OpenFile"},
    {"KERNEL", 81, "_lclose"},          {"KERNEL", 85, "_lopen"},
    {"KERNEL", 88, "lstrcpy"},          {"KERNEL", 89, "lstrcat"},
    {"KERNEL", 90, "lstrlen"},          {"KERNEL", 91, "InitTask"},
    {"KERNEL", 132, "GetWinFlags"},     {"KERNEL", 166, "WinExec"},
    {"USER", 1, "MessageBox"},          {"USER", 5, "InitApp"},
    {"USER", 23, "GetFocus"},           {"USER", 109, "PeekMessage"},
    {"USER", 113, "TranslateMessage"},  {"USER", 114, "DispatchMessage"},
    {"USER", 420, "_wsprintf"},         {"USER", 472, "AnsiNext"},
    {"SHELL", 1, "RegOpenKey"},         {"SHELL", 3, "RegCloseKey"},
    {"SHELL", 6, "RegQueryValue"},      {"VER", 7, "GetFileVersionInfo"},
    {"VER", 11, "VerQueryValue"},
};

TEST_F(NeImage, EveryImportIsByOrdinalIntoItsOwnFarPointerSlot) {
  const ne::Image& im = image();
  // All imported addresses are patched into data-segment slots, so the code segment must carry no
  // fix-ups.
  EXPECT_TRUE(im.segments[0].relocations.empty()) << "the code calls through data slots";
  const ne::Segment& data = im.segments[1];

  std::set<std::tuple<std::string, uint16_t>> imported;
  std::set<uint16_t> slots;
  for (const ne::Relocation& r : data.relocations) {
    SCOPED_TRACE(testing::Message() << "relocation at " << r.offset);
    EXPECT_EQ(r.source_type, 3) << "16:16 far pointer";
    EXPECT_EQ(r.flags, 1) << "imported by ordinal, not additive";
    // r.module is a 1-based index into modules. Both bounds are ASSERTs, so the modules[r.module -
    // 1] lookups below stay in range.
    ASSERT_GE(r.module, 1);
    ASSERT_LE(r.module, im.modules.size());
    // A 16:16 far pointer slot is 4 bytes, and the whole slot must lie within the segment's file
    // data.
    ASSERT_LE(r.offset + 4u, data.file_length);
    // A non-additive fix-up follows a chain through its target: FFFF ends it.
    EXPECT_EQ(ne::Le16(&im.bytes[data.file_offset + r.offset]), 0xFFFF);
    // set::insert reports false for an offset already seen, which catches two records patching one
    // slot.
    EXPECT_TRUE(slots.insert(r.offset).second) << "slot used twice";
    EXPECT_TRUE(imported.emplace(im.modules[r.module - 1], r.ordinal).second)
        << im.modules[r.module - 1] << "." << r.ordinal << " imported twice";
  }
  // Every listed pair must be present. Together with the size check after the loop, this makes the
  // imported set equal kImports exactly.
  for (const Import& row : kImports) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(imported.count({row.module, row.ordinal}), 1u)
        << row.module << "." << row.ordinal << " is not imported";
  }
  EXPECT_EQ(imported.size(), std::size(kImports)) << "an import outside the list";
}

TEST_F(NeImage, TheLoaderReadsNothingBehindTheLastRelocation) {
  // A compiled program appends its body at the template's length, so the
  // data segment's relocation records must be the last thing in the file.
  const ne::Image& im = image();
  const ne::Segment& data = im.segments[1];
  // The relocation block is a 2-byte record count followed by 8 bytes per record. Worked: with one
  // record for each of the 27 kImports rows, the file must end exactly 2 + 216 = 218 bytes after
  // the data segment's file bytes.
  EXPECT_EQ(data.file_offset + data.file_length + 2 + data.relocations.size() * 8,
            im.bytes.size());
  for (const ne::Resource& r : im.resources) {
    SCOPED_TRACE(r.id);
    // Every resource must end before the data segment starts, so nothing sits between the
    // relocations and the end of the file.
    EXPECT_LE(r.file_offset + r.length, data.file_offset);
  }
}

TEST_F(NeImage, IconGroup2000HoldsOne32x32SixteenColourIcon) {
  const ne::Image& im = image();
  const ne::Resource* group = im.FindResource(kRtGroupIcon, 2000);
  ASSERT_NE(group, nullptr);
  // This covers a 6-byte group header plus one 14-byte directory entry, which are all the reads
  // below.
  ASSERT_GE(group->length, 6u + 14u);
  const uint8_t* g = &im.bytes[group->file_offset];
  EXPECT_EQ(ne::Le16(g), 0);
  EXPECT_EQ(ne::Le16(g + 2), 1) << "icon";
  ASSERT_EQ(ne::Le16(g + 4), 1) << "one image";
  const uint8_t* entry = g + 6;
  EXPECT_EQ(entry[0], 32);
  EXPECT_EQ(entry[1], 32);
  EXPECT_EQ(entry[2], 16) << "colours";
  EXPECT_EQ(ne::Le16(entry + 4), 1) << "planes";
  EXPECT_EQ(ne::Le16(entry + 6), 4) << "bits per pixel";
  // The directory's size for the image is checked against the computed size once the icon resource
  // is found.
  const uint32_t image_bytes = ne::Le32(entry + 8);
  const uint16_t icon_id = ne::Le16(entry + 12);
  EXPECT_EQ(icon_id, 1);

  const ne::Resource* icon = im.FindResource(kRtIcon, icon_id);
  ASSERT_NE(icon, nullptr);
  // Worked: a 40-byte header, a palette of 16 entries at 4 bytes each (64), 4-bit colour bits
  // 32*32/2 = 512 and a 1-bit mask 32*32/8 = 128 give 744 bytes.
  constexpr uint32_t kIconBytes = 40 + 16 * 4 + 32 * 32 / 2 + 32 * 32 / 8;
  EXPECT_EQ(image_bytes, kIconBytes);
  ASSERT_GE(icon->length, kIconBytes);
  const uint8_t* bmp = &im.bytes[icon->file_offset];
  EXPECT_EQ(ne::Le32(bmp), 40u) << "BITMAPINFOHEADER";
  EXPECT_EQ(ne::Le32(bmp + 4), 32u) << "width";
  EXPECT_EQ(ne::Le32(bmp + 8), 64u) << "height: colour bits and mask";
  EXPECT_EQ(ne::Le16(bmp + 12), 1) << "planes";
  EXPECT_EQ(ne::Le16(bmp + 14), 4) << "bits per pixel";
  EXPECT_EQ(ne::Le32(bmp + 16), 0u) << "uncompressed";

  // A picture, not a blank square: several colours, and some transparency.
  const uint8_t* bits = bmp + 40 + 64;
  std::set<int> colours;
  for (size_t i = 0; i < 32 * 32 / 2; ++i) {
    // Each byte holds two pixels. The high and low nibbles are palette indexes from 0 to 15.
    colours.insert(bits[i] >> 4);
    colours.insert(bits[i] & 15);
  }
  EXPECT_GE(colours.size(), 4u);
  const uint8_t* mask = bits + 32 * 32 / 2;
  // The 128 mask bytes cover 32x32 pixels at one bit each. Needing a byte other than 0 and a byte
  // other than 0xFF means the mask is neither all clear nor all set.
  EXPECT_TRUE(std::any_of(mask, mask + 128, [](uint8_t m) { return m != 0; }));
  EXPECT_TRUE(std::any_of(mask, mask + 128, [](uint8_t m) { return m != 0xFF; }));
}

TEST_F(NeImage, VersionBlock) {
  const ne::Image& im = image();
  const ne::Resource* res = im.FindResource(kRtVersion, 1);
  ASSERT_NE(res, nullptr);
  std::string error;
  const std::optional<ne::VersionNode> root =
      ne::ReadVersionBlock(&im.bytes[res->file_offset], res->length, error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(root->key, "VS_VERSION_INFO");

  // The fixed block is then read at byte offsets: signature at 0, file version at 8 and 12,
  // product version at 16 and 20, and fields at 32 and 36.
  ASSERT_EQ(root->value.size(), 52u) << "VS_FIXEDFILEINFO";
  const uint8_t* fixed = root->value.data();
  EXPECT_EQ(ne::Le32(fixed), 0xFEEF04BDu) << "signature";
  // Worked: 0x00010007 splits into a high word of 1 and a low word of 7, giving 1.7.
  EXPECT_EQ(ne::Le32(fixed + 8), 0x00010007u) << "file version 1.7";
  EXPECT_EQ(ne::Le32(fixed + 12), 0u) << "file version .0.0";
  EXPECT_EQ(ne::Le32(fixed + 16), 0x00010007u) << "product version 1.7";
  EXPECT_EQ(ne::Le32(fixed + 20), 0u) << "product version .0.0";
  EXPECT_EQ(ne::Le32(fixed + 32), 0x00010001u) << "16-bit Windows on DOS";
  EXPECT_EQ(ne::Le32(fixed + 36), 1u) << "application";

  const ne::VersionNode* strings = root->Child("StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const ne::VersionNode& table = strings->children[0];
  EXPECT_EQ(table.key, "041103A4") << "Japanese, code page 932";
  const std::pair<const char*, const char*> kStrings[] = {
      {"FileDescription", "Marlixen STUB16"}, {"FileVersion", "1.07.0.0"},
      {"InternalName", "MLXKIT"},             {"OriginalFilename", "MLXSTB.EXE"},
      {"ProductName", "MLXSTB16"},            {"ProductVersion", "1.07"},
  };
  // An exact count means the table holds no strings beyond the six listed.
  EXPECT_EQ(table.children.size(), std::size(kStrings));
  for (const auto& [key, text] : kStrings) {
    SCOPED_TRACE(key);
    const ne::VersionNode* s = table.Child(key);
    ASSERT_NE(s, nullptr);
    const std::string value(s->value.begin(), s->value.end());
    // The stored value keeps its terminating NUL, so the expected text gets '\0' appended before
    // comparing.
    EXPECT_EQ(value, std::string(text) + '\0') << "value with its terminator";
  }

  const ne::VersionNode* var = root->Child("VarFileInfo");
  ASSERT_NE(var, nullptr);
  const ne::VersionNode* translation = var->Child("Translation");
  ASSERT_NE(translation, nullptr);
  // The value is two little-endian 16-bit words, read at offsets 0 and 2.
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(ne::Le16(translation->value.data()), 0x0411);
  EXPECT_EQ(ne::Le16(translation->value.data() + 2), 932);
}

TEST_F(NeImage, ReaderRefusesTheImageCutShort) {
  // The reader of these tests checks every length it follows.
  const ne::Image& im = image();
  // Each cut keeps only the first cut bytes and falls inside a structure the reader must follow,
  // so every truncated copy must be rejected. The last cut drops one byte of the final relocation
  // record, which the relocation test shows ends the file.
  const size_t cuts[] = {
      0x30,                                          // inside the MZ header
      im.ne + 0x20,                                  // inside the NE header
      im.Table(ne::header::kResourceTable) + 9,      // inside the resource table
      im.segments[1].file_offset + 3,                // inside the data segment
      im.bytes.size() - 1,                           // inside the last relocation
  };
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    // The cast to ptrdiff_t keeps the iterator arithmetic in the signed difference type.
    std::vector<uint8_t> bytes(im.bytes.begin(), im.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    std::string error;
    EXPECT_FALSE(ne::ReadImage(std::move(bytes), error));
    // A refusal must carry a message, not just an empty optional.
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
