// brandinfo FILE OUTPUT: writes what Windows makes of FILE's resources to
// OUTPUT, one "key=value" line each: the version resource through
// GetFileVersionInfoA/VerQueryValueA (strings of its first translation, in
// the ANSI code page), the icons through ExtractIconExA and LoadImageA, and
// the size of manifest 1.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Formats a DWORD as 0x and eight upper-case hex digits, e.g. 0x00020000.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// A file with no version resource yields only version=none; one without a translation stops after
// the fixed numbers.
void AddVersion(const char* file, std::string& out) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(file, &handle);
  std::vector<char> data(size + 1);
  if (size == 0 || !GetFileVersionInfoA(file, 0, size, data.data())) {
    out += "version=none\n";
    return;
  }
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), "\\", &value, &length)) {
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    out += "FileVersion#=" + Hex(info->dwFileVersionMS) + " " + Hex(info->dwFileVersionLS) + "\n";
    out += "ProductVersion#=" + Hex(info->dwProductVersionMS) + " " +
           Hex(info->dwProductVersionLS) + "\n";
  }
  // Translation entries are WORD pairs, language then code page; under four bytes there is no
  // whole pair, and only the first pair is used.
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    out += "Translation=none\n";
    return;
  }
  const auto* pair = static_cast<const WORD*>(value);
  char table[16];
  // The table name is both words as eight hex digits, e.g. 0x0409 with 1200 (0x04B0) gives
  // 040904B0.
  std::snprintf(table, sizeof table, "%04X%04X", pair[0], pair[1]);
  out += std::string("Translation=") + table + "\n";
  const char* names[] = {"CompanyName",      "FileDescription", "FileVersion",   "LegalCopyright",
                         "OriginalFilename", "ProductName",     "ProductVersion"};
  for (const char* name : names) {
    const std::string query = std::string("\\StringFileInfo\\") + table + "\\" + name;
    // A string absent from the table is left out, not printed empty.
    if (VerQueryValueA(data.data(), query.c_str(), &value, &length))
      out += std::string(name) + "=" + static_cast<const char*>(value) + "\n";
  }
}

// "WxH" of an icon handle, from its colour bitmap (or its mask, halved).
std::string IconSize(HICON icon) {
  if (icon == nullptr) return "none";
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return "unreadable";
  BITMAP bitmap{};
  const HBITMAP source = info.hbmColor != nullptr ? info.hbmColor : info.hbmMask;
  GetObjectA(source, sizeof bitmap, &bitmap);
  // A mask-only icon stacks its AND and XOR masks in one bitmap of twice the icon's height, hence
  // the halving.
  const LONG height = info.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2;
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return std::to_string(bitmap.bmWidth) + "x" + std::to_string(height);
}

// Stores the first name through the pointer passed as found, and returns FALSE so that enumeration
// stops after it.
BOOL CALLBACK TakeFirstName(HMODULE, LPCSTR, LPSTR name, LONG_PTR found) {
  *reinterpret_cast<LPSTR*>(found) = name;
  return FALSE;
}

void AddIcons(const char* file, std::string& out) {
  // Index -1 with no output arrays returns only the number of icons in the file.
  const UINT groups = ExtractIconExA(file, -1, nullptr, nullptr, 0);
  HICON large = nullptr;
  HICON small = nullptr;
  ExtractIconExA(file, 0, &large, &small, 1);
  out += "ExtractIconEx=" + std::to_string(groups) + " groups, large " + IconSize(large) +
         ", small " + IconSize(small) + "\n";
  if (large != nullptr) DestroyIcon(large);
  if (small != nullptr) DestroyIcon(small);

  const HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    out += "LoadImage=unloadable\n";
    return;
  }
  LPSTR group = nullptr;
  // Type 14 is the icon-group type; if none is found, group stays null and every size reports
  // none.
  EnumResourceNamesA(module, MAKEINTRESOURCEA(14), TakeFirstName,
                     reinterpret_cast<LONG_PTR>(&group));
  std::string images;
  for (const int size : {16, 32, 48}) {
    const auto icon = static_cast<HICON>(
        group != nullptr ? LoadImageA(module, group, IMAGE_ICON, size, size, 0) : nullptr);
    images += (images.empty() ? "" : " ") + std::to_string(size) + ":" + IconSize(icon);
    if (icon != nullptr) DestroyIcon(icon);
  }
  out += "LoadImage=" + images + "\n";
  // Type 24 is the manifest type and 1 its id; only its size is reported.
  const HRSRC manifest = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  out += "Manifest=" +
         (manifest != nullptr ? std::to_string(SizeofResource(module, manifest)) + " bytes"
                              : std::string("none")) +
         "\n";
  FreeLibrary(module);
}

}  // namespace

// Exit 2 on wrong arguments, 1 if OUTPUT cannot be opened; the report is built fully before the
// file opens.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string out;
  AddVersion(argv[1], out);
  AddIcons(argv[1], out);
  FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) return 1;
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
  return 0;
}
