// Scrambling: agreement with the byte-by-byte definition, chunking, round trips.
#include "packaging/scramble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reference_scramble.h"

namespace {

using mlx::test::ReferenceScrambleByte;
using mlx::ScrambleWay;

constexpr ScrambleWay kWays[] = {ScrambleWay::kWideLanes, ScrambleWay::kLanes, ScrambleWay::kBytes};

// The name of each way in the tests' names (ScrambleWays/ScrambleByWay.*/WideLanes):
// CTest lists which ran and which were skipped, and scripts/test says which
// it expects to run on the machine.
std::string WayName(const testing::TestParamInfo<ScrambleWay>& info) {
  switch (info.param) {
    case ScrambleWay::kWideLanes:
      return "WideLanes";
    case ScrambleWay::kLanes:
      return "Lanes";
    case ScrambleWay::kBytes:
      return "Bytes";
  }
  return "Unknown";
}

// Each way of transforming a run, skipped with its reason on a processor
// that does not have it.
class ScrambleByWay : public testing::TestWithParam<ScrambleWay> {
 protected:
  void SetUp() override {
    if (!mlx::ScrambleWayAvailable(GetParam())) {
      GTEST_SKIP() << (GetParam() == ScrambleWay::kWideLanes
                           ? "this processor has no AVX2 for the wide lanes"
                           : "this processor has no SSE2 for the lanes");
    }
  }
};

std::vector<uint8_t> SampleBody(size_t size) {
  std::vector<uint8_t> body(size);
  uint32_t x = 12345;
  for (auto& b : body) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return body;
}

// What the scrambler answers when another file's static initialiser asks,
// before main: this file's initialisers run ahead of the library's, so a
// choice of processor path made by a dynamic initialiser there would still
// read as zero here.
struct EarlyAnswers {
  std::vector<bool> available;  // per way, in the order of kWays
  std::vector<uint8_t> scrambled;
  uint8_t key_after = 0;
};

const EarlyAnswers kEarly = [] {
  EarlyAnswers early;
  for (const ScrambleWay way : kWays) {
    early.available.push_back(mlx::ScrambleWayAvailable(way));
  }
  early.scrambled = SampleBody(1000);
  early.key_after = mlx::kKeyStart;
  mlx::ScrambleForward(early.scrambled.data(), early.scrambled.size(), early.key_after);
  return early;
}();

TEST(Scramble, AnswersTheSameBeforeMain) {
  std::vector<bool> available;
  for (const ScrambleWay way : kWays) {
    available.push_back(mlx::ScrambleWayAvailable(way));
  }
  EXPECT_EQ(kEarly.available, available);
  const auto plain = SampleBody(1000);
  uint8_t k = mlx::kKeyStart;
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(kEarly.scrambled[i], ReferenceScrambleByte(plain[i], k)) << "byte " << i;
    k = static_cast<uint8_t>(k + 115);
  }
  EXPECT_EQ(kEarly.key_after, k);
}

TEST(Scramble, FirstBytesFollowTheDefinition) {
  // p = 0 with k = 110: 0 - 278 = 234 (mod 256), 234 ^ 110 = 0x84.
  uint8_t data[3] = {0, 0, 0x41};
  uint8_t key = mlx::kKeyStart;
  mlx::ScrambleForward(data, 3, key);
  EXPECT_EQ(data[0], 0x84);
  EXPECT_EQ(data[1], ReferenceScrambleByte(0, static_cast<uint8_t>(110 + 115)));
  EXPECT_EQ(data[2], ReferenceScrambleByte(0x41, static_cast<uint8_t>(110 + 230)));
  EXPECT_EQ(key, static_cast<uint8_t>(110 + 3 * 115));
}

TEST_P(ScrambleByWay, MatchesDefinitionAtEveryKeyPhase) {
  const ScrambleWay way = GetParam();
  const auto plain = SampleBody(700);
  for (int start = 0; start < 256; ++start) {
    SCOPED_TRACE(testing::Message() << "key " << start);
    auto data = plain;
    auto key = static_cast<uint8_t>(start);
    mlx::ScrambleForwardWith(way, data.data(), data.size(), key);
    uint8_t k = static_cast<uint8_t>(start);
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(data[i], ReferenceScrambleByte(plain[i], k)) << "byte " << i;
      k = static_cast<uint8_t>(k + 115);
    }
    EXPECT_EQ(key, k);
  }
}

TEST(Scramble, ChunkingDoesNotChangeTheResult) {
  const auto plain = SampleBody(40000);
  auto whole = plain;
  uint8_t key = mlx::kKeyStart;
  mlx::ScrambleForward(whole.data(), whole.size(), key);

  const size_t chunkings[] = {1, 7, 255, 256, 257, 16383, 16384, 16385};
  for (size_t chunk : chunkings) {
    SCOPED_TRACE(chunk);
    auto data = plain;
    uint8_t k = mlx::kKeyStart;
    for (size_t at = 0; at < data.size(); at += chunk) {
      mlx::ScrambleForward(data.data() + at, std::min(chunk, data.size() - at), k);
    }
    EXPECT_EQ(data, whole);
  }
}

TEST_P(ScrambleByWay, InverseRestoresEveryLength) {
  const ScrambleWay way = GetParam();
  const size_t lengths[] = {0, 1, 2, 255, 256, 257, 511, 512, 1000, 16384, 16385, 65537};
  for (size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    const auto plain = SampleBody(length);
    auto data = plain;
    uint8_t key = mlx::kKeyStart;
    mlx::ScrambleForwardWith(way, data.data(), data.size(), key);
    if (length >= 16) {
      EXPECT_NE(data, plain);
    }

    // Undo in uneven chunks, the key continuing across them.
    key = mlx::kKeyStart;
    for (size_t at = 0, chunk = 1; at < data.size(); at += chunk, chunk = chunk * 3 + 1) {
      mlx::ScrambleInverseWith(way, data.data() + at, std::min(chunk, data.size() - at), key);
    }
    EXPECT_EQ(data, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(ScrambleWays, ScrambleByWay, testing::ValuesIn(kWays), WayName);

TEST(Scramble, EveryByteValueRoundTripsUnderEveryKey) {
  for (int k = 0; k < 256; ++k) {
    for (int p = 0; p < 256; ++p) {
      uint8_t b = static_cast<uint8_t>(p);
      uint8_t key = static_cast<uint8_t>(k);
      mlx::ScrambleForward(&b, 1, key);
      key = static_cast<uint8_t>(k);
      mlx::ScrambleInverse(&b, 1, key);
      ASSERT_EQ(b, p) << "key " << k;
    }
  }
}

}  // namespace
