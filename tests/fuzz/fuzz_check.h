// Property checks inside fuzz targets: a broken property aborts with a message.
#pragma once

#include <cstdio>
#include <cstdlib>

// The do/while(false) makes the macro one statement, so it also works after an unbraced if; on
// failure it prints the file, the line and the condition's text, then aborts.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__,     \
                   #condition);                                                     \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)
