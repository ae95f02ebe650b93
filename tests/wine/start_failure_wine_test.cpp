// tidewell.exe at a start that cannot go on: a message box captioned "Tidewell" with the error
// icon tells the staff why and where the log is, and waits; once dismissed the program ends with
// status 1, its one line on standard error and the reason in app.log.

#include "wine_check.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <regex>
#include <string>

#include "program_run.h"

namespace tidewell {

namespace {

constexpr int kMessageBoxTextId = 0xFFFF;

std::wstring DialogText(HWND box, int id) {
  wchar_t buffer[4096] = {};
  GetDlgItemTextW(box, id, buffer, 4096);
  std::wstring text;
  for (const wchar_t* c = buffer; *c != L'\0'; ++c)
    if (*c != L'\r') text += *c;  // the box may show LF as CR LF
  return text;
}

// The box's icon control: Windows numbers it 20, Wine stc1.
HWND IconControl(HWND box) {
  for (int id : {0x0014, 0x0440}) {
    HWND control = GetDlgItem(box, id);
    if (control != nullptr && (GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return control;
  }
  return nullptr;
}

// Whether the box's icon shows the system's icon `which`: the pixels on the screen where the
// icon control is, against the icon drawn here at the same size on the same background. (An
// icon handle means nothing in another process, so the picture is what can be compared.)
bool ShowsIcon(HWND box, LPCWSTR which) {
  HWND control = IconControl(box);
  if (control == nullptr) return false;
  RECT client{};
  GetClientRect(control, &client);
  POINT origin{0, 0};
  ClientToScreen(control, &origin);
  const int width = client.right;
  const int height = client.bottom;
  if (width <= 0 || height <= 0) return false;

  HDC screen = GetDC(nullptr);
  HDC drawn = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(drawn, bitmap);
  const COLORREF background = GetPixel(screen, origin.x, origin.y);
  HBRUSH brush = CreateSolidBrush(background);
  RECT all{0, 0, width, height};
  FillRect(drawn, &all, brush);
  DrawIconEx(drawn, 0, 0, LoadIconW(nullptr, which), width, height, 0, nullptr, DI_NORMAL);
  bool same = true;
  for (int y = 0; y < height && same; ++y)
    for (int x = 0; x < width && same; ++x)
      same = GetPixel(screen, origin.x + x, origin.y + y) == GetPixel(drawn, x, y);
  DeleteObject(brush);
  SelectObject(drawn, previous);
  DeleteObject(bitmap);
  DeleteDC(drawn);
  ReleaseDC(nullptr, screen);
  return same;
}

// `text` as a regular expression that matches it alone.
std::string Escaped(const std::string& text) { return std::regex_replace(text, std::regex(R"([.()\[\]])"), R"(\$&)"); }

struct HeldPort {
  SOCKET sock = INVALID_SOCKET;
  int port = 0;
  HeldPort() {
    port = FreeLoopbackPort();
    sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(sock, 4) != 0) port = 0;
  }
  ~HeldPort() { ::closesocket(sock); }
};

struct StopCase {
  const char* config_file;
  std::string config;
  std::string literal;
  std::string text_start;  // the stop's text begins so; the system's words follow
};

void ExpectToldAndStopped(const StopCase& c) {
  ScratchFolder folder(L"tidewell-start-failure");
  REQUIRE(folder.HoldProgram());
  REQUIRE(folder.Write(L"deployment.yaml", "webview2_bootstrapper_url: \"http://127.0.0.1:9/webview2\"\n"));
  REQUIRE(folder.Write(Widen(c.config_file).c_str(), c.config));
  ProgramRun run(folder.File(L"tidewell.exe"), folder.Path());
  REQUIRE(run.Started());

  HWND box = WaitForProcessWindow(run.Id(), L"#32770", L"Tidewell", 60000);
  REQUIRE(box != nullptr);
  const std::wstring text = DialogText(box, kMessageBoxTextId);
  const std::wstring lead = Widen("Tidewell 无法启动。\n\n原因：" + c.literal + c.text_start);
  CHECK_EQ(text.substr(0, lead.size()), lead);
  const std::wstring where = L"app.log：\n" + folder.File(L"app.log");
  CHECK(text.size() >= where.size() && text.compare(text.size() - where.size(), where.size(), where) == 0);
  CHECK(ShowsIcon(box, IDI_ERROR));
  CHECK(!ShowsIcon(box, IDI_WARNING));
  // The box waits for the staff; the program has not ended behind it.
  PumpUntil([] { return false; }, 300);
  CHECK(run.Running());

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  const auto status = run.WaitExit(20000);
  REQUIRE(status.has_value());
  CHECK_EQ(*status, DWORD{1});

  const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})";
  const std::string err = run.StderrText();
  if (!CHECK(std::regex_match(err, std::regex(stamp + " " + Escaped(c.literal + c.text_start) + "[^\n]+\n"))))
    std::printf("%s", err.c_str());
  const std::string log = folder.Read(L"app.log");
  // Its one line: nothing claimed the program was listening.
  if (!CHECK(std::regex_match(log, std::regex("APP: " + stamp + R"( logger\.cpp:\d+: ERROR: )" +
                                              Escaped(c.literal + " " + c.text_start) + "[^\n]+\n"))))
    std::printf("%s", log.c_str());
}

}  // namespace

WINE_CASE(start_failure, configuration_that_cannot_be_decrypted_is_told_in_a_box) {
  ExpectToldAndStopped(StopCase{"config.yaml.enc", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
                                "加载配置失败:", "解密配置文件失败: 解密失败: "});
}

WINE_CASE(start_failure, port_another_program_holds_is_told_in_a_box_and_never_logged_as_listening) {
  HeldPort held;
  REQUIRE(held.port != 0);
  const std::string port = std::to_string(held.port);
  ExpectToldAndStopped(StopCase{"config.yaml", "server:\n  port: " + port + "\n",
                                "Web服务器启动失败:", "listen tcp 127.0.0.1:" + port + ": bind: "});
}

}  // namespace tidewell
