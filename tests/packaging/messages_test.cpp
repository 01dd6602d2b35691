// The message table holds code page 932 bytes, not the UTF-8 of the source.
#include "packaging/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(Messages, AreCodePage932) {
  EXPECT_STREQ(mlx::MessageText(mlx::Message::kCompileDone),
               "\x83\x52\x83\x93\x83\x70\x83\x43\x83\x8b\x8a\xae\x97\xb9");
  EXPECT_STREQ(mlx::MessageText(mlx::Message::kVersionError),
               "\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93\x83\x47\x83\x89\x81\x5b");
}

TEST(Messages, UsageTextEndsInALineFeed) {
  const std::string usage = mlx::MessageText(mlx::Message::kUsage);
  EXPECT_EQ(usage.rfind("Usage: mlxkit32.exe [/R] [/S] [/16,/32] filename [Password]\n\t/R\t", 0), 0u);
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
