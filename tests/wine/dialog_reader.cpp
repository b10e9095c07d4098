// dialog_reader.exe: reads a message box that another program shows, as
// Wine's window list holds it. X tools cannot do this: Wine gives the box's
// buttons and texts no X windows of their own. Run under Wine in the same
// prefix as the program that shows the box, by tests/wine/dialog_test.py.
//
//   dialog_reader <caption> <milliseconds>
//       waits at most that long for a visible top-level window with that
//       caption, then prints it and each of its child windows, one line
//       each, in UTF-8:
//         window <class>\t<caption>\t<X window id, decimal; 0 if none>
//         child <class>\t<control id>\t<visible 0|1>\t<shows an icon 0|1>\t
//               <left> <top> <right> <bottom>\t<text>
//       (one line per child). Rectangles are in screen coordinates; tabs,
//       line breaks and backslashes in texts are written \t, \n, \r, \\.
//
// Exit status: 0 when the window was found, 1 when it did not appear in
// time, 2 for bad usage.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n,
                        nullptr, nullptr);
  return out;
}

// Tabs and line breaks inside a text would break the line format.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string WindowText(HWND window) {
  int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return std::string();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int n = ::GetWindowTextW(window, &text[0], length + 1);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return Escaped(Utf8(text));
}

std::string ClassName(HWND window) {
  wchar_t name[256] = {0};
  int n = ::GetClassNameW(window, name, 256);
  return Utf8(std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0));
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  RECT r = {0, 0, 0, 0};
  ::GetWindowRect(child, &r);
  const std::string class_name = ClassName(child);
  // A static control that shows an icon answers STM_GETICON with it.
  const bool icon = class_name == "Static" && ::SendMessageW(child, STM_GETICON, 0, 0) != 0;
  std::printf("child %s\t%d\t%d\t%d\t%ld %ld %ld %ld\t%s\n", class_name.c_str(),
              ::GetDlgCtrlID(child), ::IsWindowVisible(child) ? 1 : 0, icon ? 1 : 0, r.left,
              r.top, r.right, r.bottom, WindowText(child).c_str());
  return TRUE;
}

std::wstring Wide(const char* text) {
  int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dialog_reader <caption> <milliseconds>\n");
    return 2;
  }
  const std::wstring caption = Wide(argv[1]);
  const DWORD limit = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  const DWORD started = ::GetTickCount();
  HWND window = nullptr;
  for (;;) {
    window = ::FindWindowW(nullptr, caption.c_str());
    if (window != nullptr && ::IsWindowVisible(window)) break;
    if (::GetTickCount() - started >= limit) {
      std::printf("no visible window \"%s\" within %lu ms\n", argv[1],
                  static_cast<unsigned long>(limit));
      return 1;
    }
    ::Sleep(50);
  }
  // Wine's X11 driver keeps the window's X id as a property of the window.
  const auto x_window =
      reinterpret_cast<uintptr_t>(::GetPropA(window, "__wine_x11_whole_window"));
  std::printf("window %s\t%s\t%lu\n", ClassName(window).c_str(), WindowText(window).c_str(),
              static_cast<unsigned long>(x_window));
  ::EnumChildWindows(window, PrintChild, 0);
  std::fflush(stdout);
  return 0;
}
