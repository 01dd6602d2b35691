// The interpreter's command line as the launcher builds it, and its quoting.
#include "launcher/core/child_command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using mlx::launcher::BuildCommandLine;
using mlx::launcher::QuoteInPlace;

TEST(QuoteInPlace, NeedsTwoBytesToSpare) {
  char buffer[8] = "a b";
  ASSERT_TRUE(QuoteInPlace(buffer, 6));  // 3 + 2 quotes + terminator
  EXPECT_STREQ(buffer, "\"a b\"");

  char full[8] = "a b";
  // Five bytes are one short of the six that the quoted "a b" needs.
  EXPECT_FALSE(QuoteInPlace(full, 5));
  EXPECT_STREQ(full, "a b") << "a refused quote leaves the text as it was";
}

struct LineRow {
  const char* interpreter;
  const char* module;
  const char* tail;
  const char* line;
};

// The line is the interpreter, the module and the tail joined by single blanks, and an empty tail
// adds no trailing blank. Only a blank in the interpreter path brings quotes. The tail is copied
// verbatim, with its quotes and trailing blanks.
TEST(BuildCommandLine, QuotesOnlyTheInterpreterPathWithABlank) {
  const LineRow rows[] = {
      {"C:\\MX\\MARLIX32.EXE", "C:\\Work\\hello.EXE", "a b",
       "C:\\MX\\MARLIX32.EXE C:\\Work\\hello.EXE a b"},
      {"C:\\Program Files\\MX\\MARLIX32.EXE", "C:\\Work\\hello.EXE", "a",
       "\"C:\\Program Files\\MX\\MARLIX32.EXE\" C:\\Work\\hello.EXE a"},
      // The module path is never quoted, even with blanks.
      {"C:\\MX\\MARLIX32.EXE", "C:\\My Work\\hello.EXE", "",
       "C:\\MX\\MARLIX32.EXE C:\\My Work\\hello.EXE"},
      // A tab is not a blank: no quotes.
      {"C:\\M\tX\\MARLIX32.EXE", "C:\\h.EXE", "", "C:\\M\tX\\MARLIX32.EXE C:\\h.EXE"},
      {"C:\\MX\\MARLIX32.EXE", "C:\\h.EXE", "\"q r\"  ", "C:\\MX\\MARLIX32.EXE C:\\h.EXE \"q r\"  "},
      {"C:\\MX\\MARLIX32.EXE", "C:\\\x95\x5c\\h.EXE", "\t",
       "C:\\MX\\MARLIX32.EXE C:\\\x95\x5c\\h.EXE \t"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    char buffer[256];
    // The buffer starts out holding the interpreter path, and BuildCommandLine extends it in
    // place.
    snprintf(buffer, sizeof buffer, "%s", row.interpreter);
    ASSERT_TRUE(BuildCommandLine(buffer, sizeof buffer, row.module, row.tail));
    EXPECT_STREQ(buffer, row.line);
  }
}

// Builds into a buffer of `capacity` bytes followed by guard bytes that must
// stay untouched.
struct Built {
  bool fits;
  std::string line;
  bool guard_intact;
};

// The interpreter path must be shorter than capacity plus the 16 guard bytes, since its terminator
// is written at storage[interpreter.size()].
Built BuildGuarded(const std::string& interpreter, const std::string& module,
                   const std::string& tail, size_t capacity) {
  constexpr size_t kGuard = 16;
  std::vector<char> storage(capacity + kGuard, '\x7f');
  std::copy(interpreter.begin(), interpreter.end(), storage.begin());
  storage[interpreter.size()] = '\0';
  Built built;
  built.fits = BuildCommandLine(storage.data(), capacity, module.c_str(), tail.c_str());
  // This reads up to the first zero, so a line shorter than capacity shows that the terminator
  // landed inside the buffer.
  built.line = std::string(storage.data());
  built.guard_intact = true;
  for (size_t i = capacity; i < storage.size(); ++i) {
    if (storage[i] != '\x7f') built.guard_intact = false;
  }
  return built;
}

TEST(BuildCommandLine, RefusesALineThatDoesNotFitAndNeverWritesPastTheBuffer) {
  const std::string interpreter = "C:\\Program Files\\MARLIX32.EXE";
  const std::string module = "C:\\w\\h.EXE";
  const std::string tail(100, 't');
  // The interpreter path is 29 bytes and the module 10, so whole is 1 + 29 + 1 + 1 + 10 + 1 + 100
  // = 143 bytes, and 144 is the exact capacity.
  const std::string whole = "\"" + interpreter + "\" " + module + " " + tail;

  struct Row {
    size_t capacity;
    bool fits;
  };
  // whole.size() - tail.size() is 43 bytes: it holds the quoted path, a blank, the module and a
  // blank, with no room for the terminator. interpreter.size() + 2 is one byte short of the path
  // with its quotes and terminator.
  const Row rows[] = {
      {whole.size() + 1, true},     // exactly: line and terminator
      {whole.size(), false},        // the last tail byte is missing
      {whole.size() - tail.size(), false},
      {interpreter.size() + 2, false},  // not even room for the quotes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.capacity);
    const Built built = BuildGuarded(interpreter, module, tail, row.capacity);
    EXPECT_EQ(built.fits, row.fits);
    EXPECT_TRUE(built.guard_intact);
    EXPECT_LT(built.line.size(), row.capacity);
    if (row.fits) {
      EXPECT_EQ(built.line, whole);
    } else {
      // A refusal may stop partway and leave a prefix of the full line, or it may refuse the
      // quoting and leave the bare path.
      EXPECT_TRUE(whole.starts_with(built.line) || built.line == interpreter)
          << "a refused line holds the start of the line or the bare path, got: " << built.line;
    }
  }
}

TEST(BuildCommandLine, TailsAtAndBeyondTheCommandBuffer) {
  // The tail that makes the whole line exactly `line` bytes long.
  const auto tail_for = [](const std::string& head, size_t line) {
    // The tail is the line minus the head and one blank: for capacity - 1 bytes that leaves
    // exactly the terminator's byte, and for capacity none.
    return std::string(line - head.size() - 1, 't');
  };
  const std::string plain = "C:\\MX\\MARLIX32.EXE";
  const std::string spaced = "C:\\Program Files\\MX\\MARLIX32.EXE";
  const std::string module = "C:\\w\\h.EXE";
  // Every row builds into exactly kCommandBufferSize bytes, so the limit tested is the launcher's
  // own buffer.
  const size_t capacity = mlx::launcher::kCommandBufferSize;
  struct Row {
    std::string interpreter;
    std::string head;  // the line before the blank and the tail
    size_t line;       // bytes of the whole line
    bool fits;
  } rows[] = {
      {plain, plain + " " + module, capacity - 1, true},
      {plain, plain + " " + module, capacity, false},
      {plain, plain + " " + module, capacity + 1000, false},
      {spaced, "\"" + spaced + "\" " + module, capacity - 1, true},
      {spaced, "\"" + spaced + "\" " + module, capacity, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.head << " + tail, " << row.line << " bytes");
    const std::string tail = tail_for(row.head, row.line);
    const Built built = BuildGuarded(row.interpreter, module, tail, capacity);
    EXPECT_EQ(built.fits, row.fits);
    EXPECT_TRUE(built.guard_intact);
    EXPECT_LT(built.line.size(), capacity);
    if (row.fits) {
      EXPECT_EQ(built.line, row.head + " " + tail);
    }
  }
}

TEST(BuildCommandLine, TheBufferHoldsTheLongestAcceptedLine) {
  // 32,766 double-byte characters are 65,532 bytes: the longest line that
  // CreateProcessA could take still fits with its terminator.
  const std::string interpreter = "C:\\MX\\MARLIX32.EXE";
  const std::string module = "C:\\w\\h.EXE";
  // This is two bytes per character, less both paths and the two blanks. With an 18-byte
  // interpreter and a 10-byte module the count stays even.
  const size_t tail_bytes = 2 * (mlx::launcher::kMaxCommandLineChars - 1) -
                            interpreter.size() - module.size() - 2;
  std::string tail;
  while (tail.size() < tail_bytes) tail += "\x93\xfa";
  // Because tail_bytes is even, the trim keeps every two-byte pair whole.
  tail.resize(tail_bytes);
  const Built built =
      BuildGuarded(interpreter, module, tail, mlx::launcher::kCommandBufferSize);
  EXPECT_TRUE(built.fits);
  EXPECT_TRUE(built.guard_intact);
  // The length excludes the terminator, which still has to fit within kCommandBufferSize.
  EXPECT_EQ(built.line.size(), 2 * (mlx::launcher::kMaxCommandLineChars - 1));
}

}  // namespace
