// The resources linked into tidewell.exe (built beside this program), read back as Windows
// reads them: the application manifest, the version information and the icon; and the
// picture of the setup program's pages, made beside it, as the pages load it.

#include "wine_check.h"

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include <fmt/ranges.h>

namespace tidewell {

namespace {

// Built from this program's own path, cut at the last slash of either kind, so the result does not
// depend on the current directory.
std::wstring TidewellExe() {
  std::wstring self = ThisExecutable();
  return self.substr(0, self.find_last_of(L"\\/")) + L"\\tidewell.exe";
}

// Maps the file for reading resources only: no code of it runs and its imports are not resolved.
// The result may be null, and the caller frees it with FreeLibrary once done with pointers into
// it.
HMODULE LoadTidewellImage() {
  return LoadLibraryExW(TidewellExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

// Reads one string from the 080404B0 table only; a name missing there gives an empty string, which
// fails the caller's comparison. The reported length counts the closing NUL, hence the - 1:
// "Tidewell" is reported as 9 and 8 characters are kept.
std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || value == nullptr || length == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

#pragma pack(push, 2)
// Must match the resource's 14-byte layout, so the packing of 2 is needed: with default alignment
// the struct would grow to 16 bytes and each entry after the first would be read from the wrong
// place.
struct IconGroupEntry {
  BYTE width;  // 0 means 256
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  // The number of the RT_ICON resource that holds this image, where an .ico file would have an
  // offset.
  WORD id;
};
#pragma pack(pop)

}  // namespace

WINE_CASE(resources, manifest_declares_dpi_awareness_windows_10_and_common_controls) {
  HMODULE image = LoadTidewellImage();
  REQUIRE(image != nullptr);

  int manifests = 0;
  // The counter's address travels through the LONG_PTR argument because a callback lambda cannot
  // capture. Returning TRUE keeps the enumeration going; stopping at the first would hide a second
  // manifest.
  EnumResourceNamesW(
      image, RT_MANIFEST,
      [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&manifests));
  CHECK_EQ(manifests, 1);

  // Number 1 is where Windows looks for the manifest of an executable.
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  REQUIRE(found != nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
  REQUIRE(data != nullptr);
  // Resource data has no closing NUL, so the length comes from SizeofResource. The copy must be
  // made before FreeLibrary unmaps the data.
  const std::string manifest(data, SizeofResource(image, found));
  FreeLibrary(image);

  // Matched as exact substrings, so a change of spacing, quotes or attribute order in the manifest
  // fails here even if its meaning stays the same.
  const char* required[] = {
      R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
      R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
      R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
      R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
  };
  for (const char* part : required)
    CHECK_EQ(fmt::format("{}: {}", part, manifest.find(part) != std::string::npos), fmt::format("{}: true", part));
}

WINE_CASE(resources, version_information_names_tidewell_and_the_project_version) {
  const std::wstring exe = TidewellExe();
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  REQUIRE(size > 0);
  std::vector<char> info(size);
  REQUIRE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  const std::wstring version = Widen(TIDEWELL_VERSION);
  CHECK(VersionString(info, L"ProductName") == L"Tidewell");
  CHECK(VersionString(info, L"ProductVersion") == version);
  CHECK(VersionString(info, L"FileVersion") == version);
  CHECK(VersionString(info, L"OriginalFilename") == L"tidewell.exe");
  CHECK(VersionString(info, L"FileDescription") == L"Tidewell 前台会员画像助手");
  CHECK(VersionString(info, L"LegalCopyright").find(L"Tidewell") != std::wstring::npos);

  // The numeric version is stored apart from the strings and could differ from them. Each part
  // takes 16 bits: 1.4.2 would be 0x00010004 in the MS half and 2 in the high word of the LS half.
  // The fourth part, the low word, is not compared. The pointer leads into info, which must
  // outlive it.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  REQUIRE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  CHECK_EQ(fmt::format("{}.{}.{}", HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                       HIWORD(fixed->dwProductVersionLS)),
           std::string(TIDEWELL_VERSION));
}

WINE_CASE(resources, icon_has_every_size_from_16_to_256) {
  HMODULE image = LoadTidewellImage();
  REQUIRE(image != nullptr);
  HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  REQUIRE(group != nullptr);
  const auto* header = static_cast<const WORD*>(LockResource(LoadResource(image, group)));
  REQUIRE(header != nullptr);
  // The group starts with three WORDs, the last being the number of entries, so the entries begin
  // at header + 3, six bytes in.
  const WORD count = header[2];
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 3);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    // A byte cannot hold 256, so that width is stored as 0.
    sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
    CHECK(FindResourceW(image, MAKEINTRESOURCEW(entries[i].id), RT_ICON) != nullptr);
  }
  // Sorted so that the order in the file does not matter; a size present twice would still show up
  // twice and fail.
  std::sort(sizes.begin(), sizes.end());
  CHECK_EQ(fmt::format("{}", fmt::join(sizes, " ")), std::string("16 20 24 32 40 48 64 256"));
  FreeLibrary(image);

  // The shell finds it, as for the shortcut and the uninstall entry.
  CHECK_EQ(ExtractIconExW(TidewellExe().c_str(), -1, nullptr, nullptr, 0), 1u);
}

WINE_CASE(resources, welcome_picture_is_our_icon_as_the_setup_pages_load_it) {
  std::wstring self = ThisExecutable();
  const std::wstring path = self.substr(0, self.find_last_of(L"\\/")) + L"\\tidewell-welcome.bmp";
  // LR_CREATEDIBSECTION keeps the file's own colour depth. Without it the bitmap would be
  // converted to suit the display, and the check for 24 bits would say nothing about the file.
  auto* bitmap = static_cast<HBITMAP>(
      LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  REQUIRE(bitmap != nullptr);
  BITMAP info{};
  REQUIRE(GetObjectW(bitmap, sizeof info, &info) == sizeof info);
  CHECK_EQ(fmt::format("{}x{}x{}", info.bmWidth, info.bmHeight, info.bmBitsPixel), std::string("164x314x24"));

  // The pixels, top row first: the icon's colours must be in it, its tile and the edge strip.
  BITMAPINFO wanted{};
  wanted.bmiHeader.biSize = sizeof wanted.bmiHeader;
  wanted.bmiHeader.biWidth = info.bmWidth;
  // A negative height asks for rows from the top down, which makes pixels[0] the top left corner;
  // a positive one would start with the bottom row.
  wanted.bmiHeader.biHeight = -info.bmHeight;
  wanted.bmiHeader.biPlanes = 1;
  // With 32 bits each pixel fills one DWORD as 0x00RRGGBB, the form close_to takes apart, and rows
  // need no padding.
  wanted.bmiHeader.biBitCount = 32;
  wanted.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> pixels(static_cast<size_t>(info.bmWidth) * info.bmHeight);
  HDC screen = GetDC(nullptr);
  int rows = GetDIBits(screen, bitmap, 0, info.bmHeight, pixels.data(), &wanted, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(bitmap);
  REQUIRE_EQ(rows, info.bmHeight);
  // Compares squared distance with 144, allowing for small shading differences: 6 off in each
  // channel gives 108 and matches, 7 gives 147 and does not. The casts to int keep negative
  // differences from wrapping.
  auto close_to = [](DWORD pixel, DWORD rgb) {
    int dr = static_cast<int>((pixel >> 16) & 0xFF) - static_cast<int>((rgb >> 16) & 0xFF);
    int dg = static_cast<int>((pixel >> 8) & 0xFF) - static_cast<int>((rgb >> 8) & 0xFF);
    int db = static_cast<int>(pixel & 0xFF) - static_cast<int>(rgb & 0xFF);
    return dr * dr + dg * dg + db * db < 12 * 12;
  };
  auto count = [&](DWORD rgb) {
    return std::count_if(pixels.begin(), pixels.end(), [&](DWORD p) { return close_to(p, rgb); });
  };
  // The picture has 164 x 314 = 51496 pixels, so this asks for about one in a hundred.
  CHECK(count(0xF2C14E) > 500);                  // the docked panel's strip
  CHECK(count(0x0B4F6C) + count(0x1B8FB0) > 0);  // the sea's two ends
  // The top left corner is the light sky behind the icon, not NSIS's generic picture.
  CHECK(close_to(pixels[0], 0xE8F6FB));
}

}  // namespace tidewell
