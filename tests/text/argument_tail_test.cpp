// The argument tail that both programs cut from their process command line.
#include "text/argument_tail.h"

#include <gtest/gtest.h>

namespace {

struct TailRow {
  const char* command_line;
  const char* tail;
};

TEST(ArgumentTail, SkipsTheProgramNameAndTheBlanksAfterIt) {
  const TailRow rows[] = {
      {"mlxkit32.exe", ""},
      {"hello.exe", ""},
      {"mlxkit32.exe /S a.mxs", "/S a.mxs"},
      {"hello.exe a b", "a b"},
      {"  \tmlxkit32.exe \t /S a.mxs  ", "/S a.mxs  "},
      {"  \t hello.exe   a b", "a b"},
      {"mlxkit32.exe \t \t", ""},
      {"hello.exe    ", ""},
      {"", ""},
      {"\"C:\\My Tools\\mlxkit32.exe\"  x y", "x y"},
      {"\"C:\\My Dir\\hello.exe\"  x", "x"},
      {"\"C:\\My Tools\\mlxkit32.exe\"x", "x"},
      {"\"C:\\My Dir\\hello.exe\"x", "x"},
      // An open quote runs to the end.
      {"\"C:\\a b\\mlxkit32.exe", ""},
      {"\"C:\\hello.exe", ""},
      {"\"\" x", "x"},
      {"\"C:\\a\\mlx\"kit32 /R x", "kit32 /R x"},
      // A tab ends the program name, quoted or not, and is skipped like a blank.
      {"mlxkit32.exe\t/R x", "/R x"},
      {"hello.exe\tx", "x"},
      {"\"C:\\a\tb\" x", "b\" x"},
      {"\"C:\\a\tb.exe\" x", "b.exe\" x"},
      // The tail is passed on verbatim: inner quotes, tabs, trailing blanks.
      {"prog \"quoted arg\" \\\"x", "\"quoted arg\" \\\"x"},
      {"hello.exe \"a b\"  c\t d  ", "\"a b\"  c\t d  "},
      {"hello.exe ;&^|% \"\" '", ";&^|% \"\" '"},
      {"hello.exe \x93\xfa\x96\x7b\x8c\xea \x95\x5c", "\x93\xfa\x96\x7b\x8c\xea \x95\x5c"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command_line);
    EXPECT_STREQ(mlx::FindArgumentTail(row.command_line), row.tail);
  }
}

}  // namespace
