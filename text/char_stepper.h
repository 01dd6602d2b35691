// Stepping through a string in the ANSI code page, one whole character at a time.
#pragma once

namespace mlx {

// Steps to the next character of a string in the ANSI code page (CharNextA on
// Windows, NextCp932Char natively). At the terminator it returns its argument.
using CharStepper = const char* (*)(const char*);

// Code page 932 stepper: a lead byte (0x81-0x9F, 0xE0-0xFC) takes its trail
// byte along, so a trail byte 0x5C is never seen as a backslash.
const char* NextCp932Char(const char* p);

// One byte at a time, as a POSIX path is stepped: its names are bytes and
// '/' is its only separator.
const char* NextByte(const char* p);

}  // namespace mlx
