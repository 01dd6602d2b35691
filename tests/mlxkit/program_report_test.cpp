// mlxkit inspect over files built by hand: fields, template at the head,
// consistency, and the report's lines.
#include "mlxkit/command/program_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "fixture_templates.h"
#include "operation_fixtures.h"

namespace mlx::kit {
namespace {

using test::Bytes;

struct Templates {
  Bytes t32 = test::FixtureTemplateBytes(5010);
  Bytes t16 = test::FixtureTemplateBytes(5000);
  // t32 and t16 are declared above list, so they are built first and their data() is valid when
  // the table takes it.
  LauncherTemplate list[2] = {{5010, "mlxstb32.exe", t32.data(), t32.size()},
                              {5000, "MLXSTB.EXE", t16.data(), t16.size()}};
};

// Passes InspectProgram three things: the whole size, a head of at most test::kFixture16Size
// bytes, and a pointer to the last 64 bytes (null when the file is shorter than 64). For the
// 5-byte "MXHDR" file, the head is those 5 bytes and the tail pointer is null.
InspectReport Inspect(const Bytes& file, std::span<const LauncherTemplate> templates,
                      const SigningFacts& signing = {}) {
  const size_t head = std::min<size_t>(file.size(), test::kFixture16Size);
  return InspectProgram(file.size(), std::span(file.data(), head),
                        file.size() >= 64 ? file.data() + file.size() - 64 : nullptr, templates,
                        signing);
}

// One case of the table: how to build the file and what InspectProgram must report for it.
struct Row {
  const char* what;
  std::function<Bytes(const Templates&)> make;
  uint16_t template_id;  // 0: none
  bool has_trailer;
  bool is_protected;
  bool is_scrambled;
  // Whether the version check passes; the report prints it as "version check: accepted".
  bool accepted;
  // Whether body offset + body length + 64 (the trailer) equals the end the report checks against.
  bool consistent;
};

// The 1000-byte script every program carries, so each well-formed program reports body length
// 1000.
const Bytes kScript = test::SampleScript(1000);

// Builds the reference program from the template, the script and settings holding the password. It
// then applies `change`, if given, to the finished bytes, so rows can damage a trailer or body
// after it is laid out.
Bytes Program(const Bytes& tmpl, const char* password,
              const std::function<void(Bytes&)>& change = nullptr) {
  Bytes out = test::ReferenceProgram(tmpl, kScript, test::Settings(password));
  if (change) change(out);
  return out;
}

TEST(Inspect, ReadsFieldsTemplateAndConsistency) {
  // Trailer edits go through b.size() - 64. Byte 2 is the low byte of the body offset and byte 6
  // the low byte of the body length (see the checks below), so +1 and -1 there shift those fields
  // by one. Cutting the last byte moves "MXHDR" off the end, so no trailer is found. Changing
  // template byte 100 keeps the trailer consistent but matches no template.
  const Row rows[] = {
      {"32-bit, no password", [](auto& t) { return Program(t.t32, ""); }, 5010, true, false, false,
       true, true},
      {"16-bit, password", [](auto& t) { return Program(t.t16, "pw"); }, 5000, true, true, true,
       true, true},
      {"last byte cut off",
       [](auto& t) { return Program(t.t32, "", [](Bytes& b) { b.pop_back(); }); }, 5010, false,
       false, false, false, false},
      {"a body byte cut out",
       [](auto& t) {
         // The body starts at kFixture32Size (28672), so this removes its first byte. The file
         // shrinks by one while the trailer still claims 28672 + 1000, so the trailer is found but
         // the file is inconsistent.
         return Program(t.t32, "", [](Bytes& b) { b.erase(b.begin() + test::kFixture32Size); });
       },
       5010, true, false, false, true, false},
      {"body length one more",
       [](auto& t) { return Program(t.t32, "pw", [](Bytes& b) { b[b.size() - 64 + 6] += 1; }); },
       5010, true, true, true, true, false},
      {"body offset one less",
       [](auto& t) { return Program(t.t16, "", [](Bytes& b) { b[b.size() - 64 + 2] -= 1; }); },
       5000, true, false, false, true, false},
      {"scrambling flag 2",
       [](auto& t) { return Program(t.t32, "pw", [](Bytes& b) { b[b.size() - 64 + 14] = 2; }); },
       5010, true, true, false, false, true},
      {"a template byte changed",
       [](auto& t) { return Program(t.t32, "", [](Bytes& b) { b[100] ^= 1; }); }, 0, true, false,
       false, true, true},
      {"the bare launcher", [](auto& t) { return t.t32; }, 5010, false, false, false, false, false},
      {"shorter than a trailer", [](auto&) { return test::FromText("MXHDR"); }, 0, false, false,
       false, false, false},
      {"a trailer alone", [](auto&) { return test::ReferenceProgram({}, {}, test::Settings("")); },
       0, true, false, false, true, true},
  };
  // Built once; every row inspects against the same two-entry table.
  const Templates templates;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes file = row.make(templates);
    const InspectReport r = Inspect(file, templates.list);
    EXPECT_EQ(r.file_size, file.size());
    // No matched template counts as id 0, the Row's value for "none".
    EXPECT_EQ(r.head_template ? r.head_template->id : 0, row.template_id);
    EXPECT_EQ(r.has_trailer, row.has_trailer);
    EXPECT_EQ(r.is_protected, row.is_protected);
    EXPECT_EQ(r.is_scrambled, row.is_scrambled);
    EXPECT_EQ(r.accepted, row.accepted);
    EXPECT_EQ(r.consistent, row.consistent);
    // Without a trailer, the offset and length fields have no meaning, so they are compared only
    // when one is found.
    if (r.has_trailer) {
      // The body offset is the little-endian 32-bit value 2 bytes into the trailer (size - 64 + 2
      // = size - 62).
      EXPECT_EQ(r.body_offset, GetLe32(file.data() + file.size() - 62));
      // The body length is read 6 bytes into the trailer (size - 58), the byte the "body length
      // one more" row bumps.
      EXPECT_EQ(r.body_length, GetLe32(file.data() + file.size() - 58));
    }
  }
}

TEST(Inspect, ReportLines) {
  const Templates templates;
  const Bytes good = Program(templates.t32, "pw");
  // 28672 bytes of template plus the 1000-byte body plus the 64-byte trailer give 29736, which is
  // both the size line and the sum on the consistent line.
  EXPECT_EQ(FormatReport("hello.EXE", Inspect(good, templates.list)),
            "file: hello.EXE\n"
            "size: 29736 bytes\n"
            "template: 5010 (mlxstb32.exe, 28672 bytes)\n"
            "signed: no\n"
            "trailer: found\n"
            "body offset: 28672\n"
            "body length: 1000\n"
            "protected: yes (recompiling needs the password; not encryption)\n"
            "scrambled: yes (hidden from a casual look; not encryption)\n"
            "version check: accepted\n"
            "consistent: yes (28672 + 1000 + 64 = 29736)\n");

  Bytes cut = good;
  // Removes a byte inside the body, so the file is 29735 bytes while the trailer still adds up to
  // 29736; the line names both numbers.
  cut.erase(cut.begin() + test::kFixture32Size + 10);  // one body byte fewer
  const std::string text = FormatReport("cut.EXE", Inspect(cut, templates.list));
  EXPECT_NE(text.find("consistent: no (28672 + 1000 + 64 = 29736, not 29735)\n"), std::string::npos)
      << text;

  // A 16-byte file with no trailer: after "trailer: none" the report prints no body, protection or
  // version lines, only "consistent: no".
  Bytes foreign = test::FromText("MZ plain program");
  EXPECT_EQ(FormatReport("x.exe", Inspect(foreign, templates.list)),
            "file: x.exe\n"
            "size: 16 bytes\n"
            "template: none of the built templates\n"
            "signed: no\n"
            "trailer: none (the last five bytes are not \"MXHDR\")\n"
            "consistent: no\n");
}

// Reads an escaped report text back to its bytes: \n, \r, \t, \\ and \xHH.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // at() throws std::out_of_range on a trailing lone backslash, which fails the test instead of
    // reading past the end.
    const char kind = text.at(++i);
    if (kind == 'x') {
      // \xHH takes exactly the next two characters as base-16 digits.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's ++i then moves past the second one.
      i += 2;
    } else {
      // Any other escaped character, such as a second backslash, stands for itself.
      out += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
    }
  }
  return out;
}

// One escaping case: a label, raw text and the exact escaped form ReportText must return.
struct EscapeRow {
  const char* what;
  std::string text;
  std::string expected;
};

// Text that a file could carry to forge report lines or drive a terminal,
// and text that must stay as it is.
const EscapeRow kEscapeRows[] = {
    {"line break and a fake line", "tool\nconsistent: yes", "tool\\nconsistent: yes"},
    {"CR LF and a fake line", "a\r\nsigned: yes", "a\\r\\nsigned: yes"},
    {"tab", "a\tb", "a\\tb"},
    {"ESC sequences", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
    {"NUL", std::string("a\0b", 3), "a\\x00b"},
    {"DEL", "a\x7f", "a\\x7f"},
    {"C1 NEL and CSI (U+0085, U+009B)", "\xc2\x85\xc2\x9b" "31m", "\\xc2\\x85\\xc2\\x9b31m"},
    {"line separator U+2028", "a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8b"},
    {"invalid UTF-8: a lone byte", "\xff", "\\xff"},
    {"invalid UTF-8: a CP932 name with trail byte 0x5C", "\x95\x5c.exe", "\\x95\\\\.exe"},
    {"invalid UTF-8: a sequence cut short", "\xe6\x97", "\\xe6\\x97"},
    {"invalid UTF-8: an overlong '/'", "\xc0\xaf", "\\xc0\\xaf"},
    {"invalid UTF-8: a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"invalid UTF-8: above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"a backslash", "C:\\tools", "C:\\\\tools"},
    {"kept: ASCII", "asInvoker (1.0) \"x\"", "asInvoker (1.0) \"x\""},
    {"kept: Japanese, U+00A0, an emoji", "表示ツール\xc2\xa0\xf0\x9f\x98\x80",
     "表示ツール\xc2\xa0\xf0\x9f\x98\x80"},
};

// Three checks per row: the exact escaped text, that no C0 control byte or DEL survives, and that
// Unescape restores the input. Bytes from 0x80 up may remain, because valid UTF-8 such as Japanese
// text is kept as is. In the CP932 row the lone 0x95 becomes \x95 while its trail byte 0x5C is
// escaped as a backslash.
TEST(ReportText, EscapesWhatCouldForgeALine) {
  for (const auto& row : kEscapeRows) {
    SCOPED_TRACE(row.what);
    const std::string got = ReportText(row.text);
    EXPECT_EQ(got, row.expected);
    for (const char c : got) {
      const auto b = static_cast<uint8_t>(c);
      // Checks the output byte by byte, so a row whose expected text still held a control byte
      // would fail here too.
      EXPECT_FALSE(b < 0x20 || b == 0x7F) << "control byte " << int{b} << " left in " << got;
    }
    // The escaping must be reversible, so two different inputs can never print the same line.
    EXPECT_EQ(Unescape(got), row.text) << "the escaped text does not read back";
  }
}

// Every text of the report that comes from the file or its name is escaped:
// the path, the version table, the version strings' names and values, and
// the manifest's execution level. The forged lines stay inside their own.
TEST(ReportText, FormatReportEscapesTextFromTheFile) {
  // A report filled in by hand with no trailer, so it ends with "trailer: none" and "consistent:
  // no". Every text field carries a line break or terminal sequence that tries to fake another
  // report line.
  InspectReport r;
  r.file_size = 10;
  r.has_resources = true;
  r.resources.has_version = true;
  // Version strings are UTF-16; U+001B comes out as \x1b after conversion.
  r.resources.version.table = u"041104B0\x1b[2J";
  r.resources.version.strings = {{u"FileDescription", u"Tool\nconsistent: yes"},
                                 {u"Company\rsigned: yes", u"\x9b" u"31mred"}};
  r.resources.has_manifest = true;
  r.resources.execution_level = "asInvoker\r\nsigned: yes (certificate table at 1, 2 bytes)";
  // The path "tool\n.exe" is escaped like the texts read from the file.
  EXPECT_EQ(FormatReport("tool\n.exe", r),
            "file: tool\\n.exe\n"
            "size: 10 bytes\n"
            "template: none of the built templates\n"
            "signed: no\n"
            "icons: none\n"
            "version strings: 041104B0\\x1b[2J\n"
            "  FileDescription: Tool\\nconsistent: yes\n"
            "  Company\\rsigned: yes: \\xc2\\x9b31mred\n"
            "manifest: asInvoker\\r\\nsigned: yes (certificate table at 1, 2 bytes)\n"
            "trailer: none (the last five bytes are not \"MXHDR\")\n"
            "consistent: no\n");
}

// A path that is not UTF-8 keeps its bytes in "file_hex"; two such names
// stay apart although "file" shows both with U+FFFD.
TEST(ReportText, JsonKeepsANameThatIsNotUtf8) {
  const Templates templates;
  // One report of a real program serves every name, so only the "file" and "file_hex" fields vary.
  const InspectReport r = Inspect(Program(templates.t32, ""), templates.list);
  struct NameRow {
    std::string path;
    const char* hex;  // null: no "file_hex"
  };
  // The two CP932 names differ only in their trail byte and would both print as U+FFFD in "file".
  // "file_hex" keeps them apart; the valid UTF-8 path gets no "file_hex".
  const NameRow rows[] = {
      {"dir/\x95\x5c.EXE", "6469722f955c2e455845"},
      {"dir/\x95\x5d.EXE", "6469722f955d2e455845"},
      {"\xff", "ff"},
      {"\xed\xa0\x80.EXE", "eda0802e455845"},
      {"表/tool.EXE", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // Parsing also checks that FormatReportJson writes valid JSON whatever bytes the name holds.
    const auto json = nlohmann::json::parse(FormatReportJson(row.path.c_str(), r));
    if (row.hex == nullptr) {
      EXPECT_EQ(json["file"], row.path);
      EXPECT_FALSE(json.contains("file_hex"));
      continue;
    }
    ASSERT_TRUE(json.contains("file_hex"));
    EXPECT_EQ(json["file_hex"], row.hex);
    std::string bytes;
    const std::string hex = json["file_hex"];
    // Decodes the hex pairs back to bytes, which must equal the path exactly.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(bytes, row.path);
    // EF BF BD is U+FFFD in UTF-8, standing in "file" for the bytes that are not UTF-8.
    EXPECT_NE(json["file"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
  }
}

// A signed program as signing leaves it: checksum and security directory
// entry filled in, padding, certificate table; sealed when the table ends
// with the trailer.
TEST(Inspect, SignedAndSealed) {
  const Templates templates;
  const Bytes program = Program(templates.t32, "");
  SigningFacts f;
  // Facts as a signature check of this file would give them, supplied by hand so the test needs no
  // real signature.
  f.is_pe = f.is_signed = f.has_front_trailer = f.body_signed = true;
  f.pe.checksum_offset = 0xD8;
  f.pe.directory_offset = 0x118;
  f.pe.headers_end = 0x120;
  // The table starts 3 bytes past the unsigned program: 29736 + 3 = 29739, the offset the report
  // prints.
  f.pe.table_offset = static_cast<uint32_t>(program.size() + 3);
  f.pe.table_size = 1000;
  // The unsigned program's trailer sits at 29736 - 64 = 29672; its bytes are kept to seal the file
  // later.
  f.trailer_offset = program.size() - 64;
  std::memcpy(f.trailer, program.data() + f.trailer_offset, 64);

  // Signing filled in the checksum and the table size, padded, and appended.
  const auto sign = [&f](Bytes& b) {
    // Changes the byte at checksum_offset (0xD8).
    b[0xD8] ^= 0xFF;
    // 0x11C is 4 bytes into the directory entry at 0x118, the table size field the comment above
    // names.
    b[0x11C] ^= 0xFF;
    // Fills the 3 padding bytes and the 1000-byte table with 0x30, ending the file at 29739 + 1000
    // = 30739.
    b.resize(f.pe.table_offset + f.pe.table_size, 0x30);
  };
  Bytes signed_file = Program(templates.t32, "", sign);
  // The file's last 64 bytes are all 0x30, so no trailer is found and the report tells the user to
  // seal.
  const std::string unsealed = FormatReport("s.EXE", Inspect(signed_file, templates.list, f));
  EXPECT_NE(unsealed.find("template: 5010 (mlxstb32.exe, 28672 bytes)\n"
                          "signed: yes (certificate table at 29739, 1000 bytes)\n"
                          "body signed: yes\n"
                          "sealed: no (the last 64 bytes are not the trailer in front of the "
                          "signature; run mlxkit seal)\n"
                          "trailer: none"),
            std::string::npos)
      << unsealed;

  // Copies the saved trailer over the table's last 64 bytes, which makes the table end with it.
  std::memcpy(signed_file.data() + signed_file.size() - 64, f.trailer, 64);
  f.sealed = true;
  const InspectReport sealed = Inspect(signed_file, templates.list, f);
  // Consistency now compares 28672 + 1000 + 64 = 29736 with the end of the trailer at
  // trailer_offset, not with the file's size of 30739.
  EXPECT_TRUE(sealed.consistent);
  EXPECT_NE(FormatReport("s.EXE", sealed)
                .find("sealed: yes\n"
                      "trailer: found\n"
                      "body offset: 28672\n"),
            std::string::npos);
  EXPECT_NE(FormatReport("s.EXE", sealed)
                .find("consistent: yes (28672 + 1000 + 64 = 29736, the end of the trailer in "
                      "front of the signature)\n"),
            std::string::npos);

  // A template byte changed outside the two fields is still a foreign head;
  // and unsigned, the two fields count.
  const Bytes changed = Program(templates.t32, "", [&sign](Bytes& b) {
    sign(b);
    // 0xD7 is just before the checksum, outside both fields the signing facts let the match skip.
    b[0xD7] ^= 1;
  });
  EXPECT_EQ(Inspect(changed, templates.list, f).head_template, nullptr);
  // Without signing facts, the changed checksum and table size count as template bytes and the
  // head matches nothing.
  EXPECT_EQ(Inspect(signed_file, templates.list).head_template, nullptr);
  // A body that does not end at the trailer in front of the signature.
  f.trailer_offset += 1;
  EXPECT_FALSE(Inspect(signed_file, templates.list, f).consistent);
}

}  // namespace
}  // namespace mlx::kit
