// Reference for the Wine benchmark: copies a file in 16 KiB chunks with the
// same classic file calls the compiler uses.  copy_loop.exe INPUT OUTPUT [LEAD]
// With LEAD, first writes that many zero bytes in 16 KiB chunks, as the
// compiler writes a template before the body.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  static char buffer[16384];
  const HFILE in = _lopen(argv[1], OF_READ);
  if (in == HFILE_ERROR) return 1;
  const HFILE out = _lcreat(argv[2], 0);
  if (out == HFILE_ERROR) return 1;
  long lead = argc == 4 ? std::atol(argv[3]) : 0;
  while (lead > 0) {
    const long count = lead < static_cast<long>(sizeof buffer) ? lead : static_cast<long>(sizeof buffer);
    if (_hwrite(out, buffer, count) != count) return 1;
    lead -= count;
  }
  for (;;) {
    const UINT count = _lread(in, buffer, sizeof buffer);
    if (count == 0) break;
    if (count == static_cast<UINT>(HFILE_ERROR)) return 1;
    if (_hwrite(out, buffer, static_cast<LONG>(count)) != static_cast<LONG>(count)) return 1;
  }
  _lclose(out);
  _lclose(in);
  return 0;
}
