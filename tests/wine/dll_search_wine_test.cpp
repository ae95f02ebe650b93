// A DLL put beside tidewell.exe under a system library's name never runs in it: the program
// imports nothing but KnownDLLs, which Windows maps from System32 whatever lies beside it, and
// the other system libraries are loaded at their first use, after the program's start has
// limited the search to System32.

#include "program_run.h"
#include "wine_check.h"

#include <psapi.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/platform/windows/installer_process.h"
#include "desktop/platform/windows/webview2_registry.h"

namespace tidewell {

// The planted DLL's bytes (tests/wine/planted_dll), compiled into this program.
std::string_view PlantedDllBytes();

namespace {

// KnownDLLs on every Windows the program runs on.
constexpr std::array<std::string_view, 11> kKnownDlls = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll",   "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "shell32.dll",  "shlwapi.dll", "user32.dll",   "ws2_32.dll",
};

// The system libraries the program or its libraries use that are not KnownDLLs.
constexpr std::array<const wchar_t*, 9> kPlantedNames = {
    L"bcrypt.dll",  L"crypt32.dll", L"dbghelp.dll",  L"iphlpapi.dll", L"secur32.dll",
    L"winhttp.dll", L"winmm.dll",   L"winspool.drv", L"wintrust.dll",
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// The DLLs of the import table of the program at `path`, in lower case: what the loader
// resolves before the program's first instruction.
std::vector<std::string> StaticImports(const std::wstring& path) {
  HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return {};
  // The handle's low bits say how the file was mapped; the image starts at the rest.
  const auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR{3});
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> names;
  if (imports.VirtualAddress != 0) {
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
      names.push_back(Lower(reinterpret_cast<const char*>(base + entry->Name)));
    }
  }
  FreeLibrary(image);
  return names;
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The files of the modules loaded in process `id`, in lower case.
std::vector<std::wstring> LoadedModules(DWORD id) {
  std::vector<std::wstring> files;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (process == nullptr) return files;
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (EnumProcessModules(process, modules, sizeof modules, &bytes)) {
    for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < std::size(modules); ++i) {
      wchar_t file[MAX_PATH * 2];
      DWORD length = GetModuleFileNameExW(process, modules[i], file, static_cast<DWORD>(std::size(file)));
      if (length > 0) files.push_back(Lower(std::wstring(file, length)));
    }
  }
  CloseHandle(process);
  return files;
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return Lower(std::wstring(folder, length));
}

// The marks of the planted DLLs that ran in `folder`.
std::vector<std::string> Marks(const ScratchFolder& folder) {
  std::vector<std::string> ran;
  for (const wchar_t* name : kPlantedNames) {
    if (FileExists(folder.File(name) + L".loaded")) ran.push_back(Narrow(name));
  }
  return ran;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// Wine runs its own builtin DLL in place of a native one of a system library's name unless told
// otherwise: the programs named here are told, through Wine's per-program DLL overrides, to
// prefer any DLL of a planted name they find, so that a planted DLL a search finds runs, as it
// would on Windows. Removed at the end of the scope.
class PreferFoundDlls {
 public:
  explicit PreferFoundDlls(std::vector<std::wstring> programs) : programs_(std::move(programs)) {
    constexpr std::wstring_view kOrder = L"native,builtin";
    for (const auto& program : programs_) {
      for (std::wstring module : kPlantedNames) {
        if (module.ends_with(L".dll")) module.resize(module.size() - 4);
        RegSetKeyValueW(HKEY_CURRENT_USER, (Key(program) + L"\\DllOverrides").c_str(), module.c_str(), REG_SZ,
                        kOrder.data(), static_cast<DWORD>((kOrder.size() + 1) * sizeof(wchar_t)));
      }
    }
  }
  ~PreferFoundDlls() {
    for (const auto& program : programs_) {
      RegDeleteTreeW(HKEY_CURRENT_USER, Key(program).c_str());
      RegDeleteKeyW(HKEY_CURRENT_USER, Key(program).c_str());
    }
  }
  PreferFoundDlls(const PreferFoundDlls&) = delete;
  PreferFoundDlls& operator=(const PreferFoundDlls&) = delete;

 private:
  static std::wstring Key(const std::wstring& program) { return L"Software\\Wine\\AppDefaults\\" + program; }

  std::vector<std::wstring> programs_;
};

// A WebView2 runtime registered for the user for the scope, so that the program's start uses
// no WinHTTP: Wine's own winhttp loads crypt32 through a delay import that looks in the
// program's folder whatever the program set (Windows keeps to what the process set), and the
// planted crypt32 would run for Wine's doing.
struct RegisteredRuntime {
  // Where a runtime installed for the user is registered.
  static constexpr const WebView2RegistryLocation& kLocation = kWebView2RegistryLocations[2];
  RegisteredRuntime() {
    const std::wstring version = L"120.0.2210.91";
    RegSetKeyValueW(kLocation.root, kLocation.key, kWebView2VersionValue, REG_SZ, version.c_str(),
                    static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
  }
  ~RegisteredRuntime() {
    RegDeleteTreeW(kLocation.root, kLocation.key);
    RegDeleteKeyW(kLocation.root, kLocation.key);
  }
};

bool WaitForLogLine(const ProgramRun& run, const ScratchFolder& folder, const std::string& line) {
  return PumpUntil([&] { return folder.Read(L"app.log").find(line) != std::string::npos || !run.Running(); }, 30000) &&
         folder.Read(L"app.log").find(line) != std::string::npos;
}

}  // namespace

WINE_CASE(dll_search, program_imports_only_known_dlls) {
  // The reader sees what a program without the protection imports: this test program.
  const std::vector<std::string> own = StaticImports(ThisExecutable());
  CHECK(Contains(own, "winhttp.dll"));
  CHECK(Contains(own, "bcrypt.dll"));

  const std::vector<std::string> imports = StaticImports(TestProgramFolder() + L"\\tidewell.exe");
  REQUIRE(Contains(imports, "kernel32.dll"));
  std::vector<std::string> unknown;
  for (const auto& name : imports) {
    if (std::find(kKnownDlls.begin(), kKnownDlls.end(), name) == kKnownDlls.end()) unknown.push_back(name);
  }
  CHECK_EQ(Join(unknown), std::string());
}

WINE_CASE(dll_search, planted_dlls_beside_the_program_never_run) {
  ScratchFolder folder(L"tidewell-planted-dlls");
  REQUIRE(folder.HoldProgram());
  REQUIRE(CopyFileW((TestProgramFolder() + L"\\WebView2Loader.dll").c_str(), folder.File(L"WebView2Loader.dll").c_str(),
                    FALSE));
  const int port = FreeLoopbackPort();
  REQUIRE(folder.Write(L"deployment.yaml", "webview2_bootstrapper_url: \"http://127.0.0.1:9/webview2\"\n"));
  REQUIRE(folder.Write(L"config.yaml", "server:\n  port: " + std::to_string(port) + "\n"));
  for (const wchar_t* name : kPlantedNames) REQUIRE(folder.Write(name, PlantedDllBytes()));
  PreferFoundDlls prefer_found({L"tidewell.exe", L"unprotected.exe"});
  RegisteredRuntime runtime;

  // The same DLLs beside a program that imports some of them as usual: they run in it. This
  // program stands in for it, started as the stand-in installer, which ends at once.
  const std::wstring unprotected = folder.File(L"unprotected.exe");
  REQUIRE(CopyFileW(ThisExecutable().c_str(), unprotected.c_str(), FALSE));
  auto ran = RunInstaller(unprotected, {L"/silent", L"/install"}, std::chrono::seconds(60));
  DeleteFileW((TemporaryDirectory() + kFakeInstallerMarker).c_str());
  CHECK(ran.has_value());
  std::vector<std::string> expected;
  const std::vector<std::string> own = StaticImports(ThisExecutable());
  for (const wchar_t* name : kPlantedNames) {
    if (Contains(own, Narrow(name))) expected.push_back(Narrow(name));
  }
  REQUIRE(!expected.empty());
  CHECK_EQ(Join(Marks(folder)), Join(expected));
  for (const wchar_t* name : kPlantedNames) DeleteFileW((folder.File(name) + L".loaded").c_str());

  // tidewell.exe in the same folder, through its start to its window (here the browser, as
  // Wine has no WebView2 to run).
  ProgramRun program(folder.File(L"tidewell.exe"), folder.Path());
  REQUIRE(program.Started());
  CHECK(WaitForLogLine(program, folder, "浏览器访问地址: http://127.0.0.1:" + std::to_string(port)));
  CHECK(program.Running());
  const std::vector<std::wstring> modules = LoadedModules(program.Id());
  CHECK_EQ(Join(Marks(folder)), std::string());

  // From its own folder it has the program and WebView2Loader.dll, taken by their full path;
  // the system libraries it loaded later (the crash handler's dbghelp at least) are System32's.
  const std::wstring own_folder = Lower(folder.Path()) + L"\\";
  std::vector<std::string> from_own_folder;
  for (const auto& file : modules) {
    if (file.starts_with(own_folder)) from_own_folder.push_back(Narrow(file.substr(own_folder.size())));
  }
  std::sort(from_own_folder.begin(), from_own_folder.end());
  CHECK_EQ(Join(from_own_folder), std::string("tidewell.exe webview2loader.dll"));
  CHECK(std::find(modules.begin(), modules.end(), SystemFolder() + L"\\dbghelp.dll") != modules.end());
}

}  // namespace tidewell
