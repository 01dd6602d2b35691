// The end of a system message text that reports leave off.
#include "text/system_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TrimRow {
  std::u16string text;
  std::u16string kept;
};

TEST(SystemText, TrailingLineEndsBlanksAndFullStopsGo) {
  const TrimRow rows[] = {
      {u"Access is denied.\r\n", u"Access is denied"},
      {u"The process cannot access the file. \r\n", u"The process cannot access the file"},
      // A Japanese-only system ends its texts with an ideographic full stop.
      {u"アクセスが拒否されました。\r\n", u"アクセスが拒否されました"},
      {u"アクセスが拒否されました。", u"アクセスが拒否されました"},
      // Only the end is trimmed.
      {u"a.b。c\r\n", u"a.b。c"},
      {u"v1.0", u"v1.0"},
      {u"...", u""},
      {u"", u""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.kept.begin(), row.kept.end()));
    const size_t length = mlx::TrimmedSystemTextLength(row.text.data(), row.text.size());
    EXPECT_EQ(row.text.substr(0, length), row.kept);
  }
}

}  // namespace
