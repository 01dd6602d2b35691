// Reading and laying out the three-level PE resource directory.
#include "packaging/resources/resource_tree.h"

#include <algorithm>
#include <map>

#include "packaging/resources/byte_io.h"

namespace mlx::res {
namespace {

// IMAGE_RESOURCE_DIRECTORY: 16 bytes, then 8-byte entries.
constexpr size_t kDirectoryHeaderSize = 16;
// These are offsets inside the 16-byte directory header of the count of text-named entries and the
// count of numbered entries.
constexpr size_t kNamedCount = 12;  // 2
constexpr size_t kIdCount = 14;     // 2
constexpr size_t kEntrySize = 8;    // name or id, then offset
// In a name field, this bit marks the rest as an offset to a name string. In an offset field, it
// marks a subdirectory; without it the offset points to a data entry.
constexpr uint32_t kHighBit = 0x80000000u;
// IMAGE_RESOURCE_DATA_ENTRY: RVA, size, code page, reserved.
constexpr size_t kDataEntrySize = 16;
// Directory entries looked at, at all levels: bounds the walk of a crafted
// tree whose directories share their subdirectories.
constexpr size_t kMaxVisitedEntries = 65536;

// Walks the tree depth first, filling one ResourceEntry path as it descends (level 0 type, 1 name,
// 2 language) and copying a finished entry into `out_` at each data leaf. `visited_` and `copied_`
// persist across the whole walk to bound it.
class TreeReader {
 public:
  TreeReader(std::span<const uint8_t> section, uint32_t rva, std::vector<ResourceEntry>& out)
      : reader_(section), section_(section), rva_(rva), out_(out) {}

  bool ReadDirectory(size_t at, int level, ResourceEntry& path) {
    // The two 16-bit counts are summed in 32 bits, so 65535 + 65535 does not wrap. Whether the
    // header reads fell outside the section is tested through failed() just below.
    const uint32_t count = uint32_t{reader_.Le16(at + kNamedCount)} + reader_.Le16(at + kIdCount);
    if (reader_.failed() || !reader_.Fits(at + kDirectoryHeaderSize, size_t{count} * kEntrySize))
      return Fail("a resource directory lies outside the section");
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = at + kDirectoryHeaderSize + size_t{i} * kEntrySize;
      const uint32_t name_field = reader_.Le32(entry);
      const uint32_t offset_field = reader_.Le32(entry + 4);
      ResourceName name;
      if ((name_field & kHighBit) != 0) {
        if (!ReadName(name_field & ~kHighBit, name)) return false;
      } else {
        name.id = static_cast<uint16_t>(name_field);
      }
      const bool is_directory = (offset_field & kHighBit) != 0;
      // Levels 0 and 1 must point to subdirectories and level 2 to data entries, and a language
      // must be a number. Any other shape is refused.
      if (is_directory != (level < 2) || (level == 2 && name.is_text))
        return Fail("the resource tree is not three levels deep");
      // The count is taken before descending, so even a tree whose directories point back at each
      // other stops after kMaxVisitedEntries entries.
      if (++visited_ > kMaxVisitedEntries) return Fail("the resource section holds too many entries");
      // Each level overwrites its own field. Fields left over from a previous sibling are
      // overwritten again before any data leaf is reached, since every leaf lies at level 2.
      if (level == 0) {
        path.type = name;
      } else if (level == 1) {
        path.name = name;
      } else {
        path.language = name.id;
      }
      if (is_directory) {
        if (!ReadDirectory(offset_field & ~kHighBit, level + 1, path)) return false;
      } else if (!ReadData(offset_field, path)) {
        return false;
      }
    }
    return true;
  }

  std::string error;

 private:
  bool Fail(const char* text) {
    error = text;
    return false;
  }

  // IMAGE_RESOURCE_DIR_STRING_U: length in characters, then UTF-16.
  bool ReadName(size_t at, ResourceName& name) {
    // The length is in UTF-16 units, so a name of length 3 at offset 40 needs bytes 40 to 47.
    const uint16_t length = reader_.Le16(at);
    if (!reader_.Fits(at + 2, size_t{length} * 2) || reader_.failed())
      return Fail("a resource name lies outside the section");
    name.is_text = true;
    for (size_t i = 0; i < length; ++i)
      name.text.push_back(static_cast<char16_t>(reader_.Le16(at + 2 + 2 * i)));
    return true;
  }

  // `at` is a section offset, but the data entry holds an RVA. Subtracting `rva_` turns that RVA
  // into a section offset: RVA 0x5100 in a section at 0x5000 is offset 0x100.
  bool ReadData(size_t at, const ResourceEntry& path) {
    const uint32_t data_rva = reader_.Le32(at);
    const uint32_t size = reader_.Le32(at + 4);
    const uint32_t code_page = reader_.Le32(at + 8);
    if (reader_.failed() || !reader_.Fits(at, kDataEntrySize))
      return Fail("a resource data entry lies outside the section");
    // `data_rva < rva_` is tested first so the subtraction cannot wrap.
    if (data_rva < rva_ || !reader_.Fits(data_rva - rva_, size))
      return Fail("resource data lies outside the section");
    // `copied_` never exceeds kMaxResourceBytes, so this subtraction cannot wrap. Together the two
    // limits cap how much any section can make the reader copy.
    if (out_.size() >= kMaxResourceEntries || size > kMaxResourceBytes - copied_)
      return Fail("the resource section holds too many entries");
    copied_ += size;
    ResourceEntry entry = path;
    entry.code_page = code_page;
    const auto data = section_.subspan(data_rva - rva_, size);
    entry.data.assign(data.begin(), data.end());
    out_.push_back(std::move(entry));
    return true;
  }

  ByteReader reader_;
  std::span<const uint8_t> section_;
  uint32_t rva_;
  std::vector<ResourceEntry>& out_;
  size_t copied_ = 0;
  size_t visited_ = 0;
};

// Text names before numbers; text names keep their order, numbers ascend.
bool NameBefore(const ResourceName& a, const ResourceName& b) {
  // A text name sorts before any number. Two text names compare as neither before the other, so
  // stable_sort leaves them in input order.
  if (a.is_text != b.is_text) return a.is_text;
  return !a.is_text && a.id < b.id;
}

uint32_t NameField(const ResourceName& name, const std::map<const ResourceName*, size_t>& strings,
                   size_t strings_at) {
  if (!name.is_text) return name.id;
  // A text name's field is the high bit plus its string's offset in the section: a string 10 bytes
  // past strings_at 88 gives 0x80000000 | 98.
  return kHighBit | static_cast<uint32_t>(strings_at + strings.at(&name));
}

}  // namespace

bool ReadResourceTree(std::span<const uint8_t> section, uint32_t section_rva,
                      std::vector<ResourceEntry>& out, std::string& error) {
  out.clear();
  TreeReader reader(section, section_rva, out);
  ResourceEntry path;
  if (!reader.ReadDirectory(0, 0, path)) {
    error = reader.error;
    return false;
  }
  return true;
}

std::vector<uint8_t> LayOutResourceTree(const std::vector<ResourceEntry>& entries,
                                        uint32_t section_rva) {
  std::vector<const ResourceEntry*> sorted;
  for (const auto& e : entries) sorted.push_back(&e);
  // Sorts by type, then name, then language. Names that are unequal but unordered (two text names)
  // are treated as ties, which keeps their input order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ResourceEntry* a, const ResourceEntry* b) {
    if (NameBefore(a->type, b->type)) return true;
    if (NameBefore(b->type, a->type) || !(a->type == b->type)) return false;
    if (NameBefore(a->name, b->name)) return true;
    if (NameBefore(b->name, a->name) || !(a->name == b->name)) return false;
    return a->language < b->language;
  });

  // The tree: types, then names of each type, then languages of each name.
  struct NameNode {
    const ResourceName* name;
    std::vector<const ResourceEntry*> languages;
  };
  struct TypeNode {
    const ResourceName* type;
    std::vector<NameNode> names;
  };
  std::vector<TypeNode> types;
  // Consecutive entries with an equal type form one type node, and an equal name one name node.
  // Nodes hold pointers into `entries`, which must outlive this call.
  for (const ResourceEntry* e : sorted) {
    if (types.empty() || !(*types.back().type == e->type)) types.push_back({&e->type, {}});
    auto& names = types.back().names;
    if (names.empty() || !(*names.back().name == e->name)) names.push_back({&e->name, {}});
    names.back().languages.push_back(e);
  }

  // Sizes and offsets of every part.
  size_t directories = kDirectoryHeaderSize + types.size() * kEntrySize;
  // Worked size: one type, one name and one language give 24 + 24 + 24 = 72 bytes of directories.
  // Data entries then start at 72 and strings at 88, and with no text names the data also starts
  // at 88.
  for (const auto& t : types) {
    directories += kDirectoryHeaderSize + t.names.size() * kEntrySize;
    for (const auto& n : t.names) directories += kDirectoryHeaderSize + n.languages.size() * kEntrySize;
  }
  const size_t data_entries_at = directories;
  const size_t strings_at = data_entries_at + sorted.size() * kDataEntrySize;
  // Keyed by the name's address, so each text name in the tree gets its own string copy, even when
  // two names carry the same text.
  std::map<const ResourceName*, size_t> strings;  // name -> offset from strings_at
  size_t strings_size = 0;
  const auto add_string = [&](const ResourceName* name) {
    if (!name->is_text) return;
    strings[name] = strings_size;
    strings_size += 2 + 2 * name->text.size();
  };
  for (const auto& t : types) {
    add_string(t.type);
    for (const auto& n : t.names) add_string(n.name);
  }
  size_t data_size = 0;
  // Computed the same way the writing loop advances `next_data`, with each item starting on an
  // 8-byte boundary. Because `data_at` is itself 8-aligned, both give the same total.
  for (const ResourceEntry* e : sorted) data_size = AlignUp(data_size, 8) + e->data.size();
  const size_t data_at = AlignUp(strings_at + strings_size, 8);

  // Zero-filled, so alignment gaps and the directory headers' characteristics, time stamp and
  // version fields stay zero, and the same list gives the same bytes.
  std::vector<uint8_t> out(data_at + data_size, 0);
  ByteWriter w(out);
  const auto write_header = [&](size_t at, size_t named, size_t ids) {
    w.Le16(at + kNamedCount, static_cast<uint16_t>(named));
    w.Le16(at + kIdCount, static_cast<uint16_t>(ids));
  };
  const auto count_named = [](const auto& nodes, auto get) {
    return static_cast<size_t>(
        std::count_if(nodes.begin(), nodes.end(), [&](const auto& n) { return get(n)->is_text; }));
  };

  // Directories are placed in preorder: the root, then each type's directory followed by the
  // directories of its names. This matches the sum taken for `directories`.
  size_t next_directory = kDirectoryHeaderSize + types.size() * kEntrySize;
  size_t next_data_entry = data_entries_at;
  size_t next_data = data_at;
  const size_t named_types = count_named(types, [](const TypeNode& t) { return t.type; });
  write_header(0, named_types, types.size() - named_types);
  for (size_t ti = 0; ti < types.size(); ++ti) {
    const TypeNode& t = types[ti];
    const size_t type_directory = next_directory;
    next_directory += kDirectoryHeaderSize + t.names.size() * kEntrySize;
    w.Le32(kDirectoryHeaderSize + ti * kEntrySize, NameField(*t.type, strings, strings_at));
    w.Le32(kDirectoryHeaderSize + ti * kEntrySize + 4,
           kHighBit | static_cast<uint32_t>(type_directory));
    const size_t named = count_named(t.names, [](const NameNode& n) { return n.name; });
    write_header(type_directory, named, t.names.size() - named);
    for (size_t ni = 0; ni < t.names.size(); ++ni) {
      const NameNode& n = t.names[ni];
      const size_t name_directory = next_directory;
      next_directory += kDirectoryHeaderSize + n.languages.size() * kEntrySize;
      const size_t name_entry = type_directory + kDirectoryHeaderSize + ni * kEntrySize;
      w.Le32(name_entry, NameField(*n.name, strings, strings_at));
      w.Le32(name_entry + 4, kHighBit | static_cast<uint32_t>(name_directory));
      // Language directories have no text-named entries, since the reader refuses text at level 2.
      write_header(name_directory, 0, n.languages.size());
      for (size_t li = 0; li < n.languages.size(); ++li) {
        const ResourceEntry& e = *n.languages[li];
        const size_t language_entry = name_directory + kDirectoryHeaderSize + li * kEntrySize;
        w.Le32(language_entry, e.language);
        // This offset field has no high bit, which is how the reader tells a leaf from a
        // subdirectory. The data entry itself holds an RVA, so `section_rva` is added to the
        // data's position.
        w.Le32(language_entry + 4, static_cast<uint32_t>(next_data_entry));
        next_data = AlignUp(next_data, 8);
        w.Le32(next_data_entry, section_rva + static_cast<uint32_t>(next_data));
        w.Le32(next_data_entry + 4, static_cast<uint32_t>(e.data.size()));
        w.Le32(next_data_entry + 8, e.code_page);
        next_data_entry += kDataEntrySize;
        w.Copy(next_data, e.data);
        next_data += e.data.size();
      }
    }
  }
  // Strings are written last, at offsets already fixed by add_string. The map's pointer order
  // affects only the order of writing, not where a string lands.
  for (const auto& [name, offset] : strings) {
    const size_t at = strings_at + offset;
    w.Le16(at, static_cast<uint16_t>(name->text.size()));
    for (size_t i = 0; i < name->text.size(); ++i) w.Le16(at + 2 + 2 * i, name->text[i]);
  }
  return out;
}

}  // namespace mlx::res
