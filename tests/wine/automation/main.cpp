// mlxauto: runs one program under test for the Wine test bench.
//
//   mlxauto.exe <request file> <report file>
//
// The request (see protocol.h) gives the exact command line, the current
// directory, registry changes to make first, the answers to the program's
// message boxes and the steps to drive its dialogs. The report lists every
// message box with its exact CP932 bytes, the values read and the exit code.
// Exit status: 0 when a report was written, 2 when the request was unusable.
#include <cstdio>
#include <string>

#include "protocol.h"
#include "registry.h"
#include "session.h"

namespace {

bool ReadWholeFile(const char* path, std::string& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) out.append(chunk, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool WriteWholeFile(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mlxauto <request file> <report file>\n");
    return 2;
  }
  std::string text, error;
  if (!ReadWholeFile(argv[1], text)) {
    std::fprintf(stderr, "mlxauto: cannot read %s\n", argv[1]);
    return 2;
  }
  mlxauto::Request request;
  if (!mlxauto::ParseRequest(text, request, error)) {
    std::fprintf(stderr, "mlxauto: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  mlxauto::Report report;
  mlxauto::ApplyRegistry(request.registry, report);
  if (request.run) mlxauto::Session(request, report).Run();
  if (!WriteWholeFile(argv[2], mlxauto::FormatReport(report))) {
    std::fprintf(stderr, "mlxauto: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
