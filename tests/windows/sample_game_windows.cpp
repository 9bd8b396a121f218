// The Windows stand-in for the game client in tests: it records how it was started, then waits
// until it is ended (or, with --exit-after-ms, ends by itself).
//
//   launcher_sample_game.exe [--record FILE] [--exit-after-ms N] [other arguments...]
//
// The record file (UTF-8) gets one line per argument ("arg=<text>"), the working folder
// ("cwd=<path>") and the process id ("pid=<id>").
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring record;
  long exit_after_ms = -1;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--record" && i + 1 < argc) record = argv[i + 1];
    if (a == L"--exit-after-ms" && i + 1 < argc) exit_after_ms = std::wcstol(argv[i + 1], nullptr, 10);
  }
  if (!record.empty()) {
    wchar_t cwd[32768] = {0};
    GetCurrentDirectoryW(32768, cwd);
    std::string text;
    for (int i = 1; i < argc; ++i) text += "arg=" + narrow(argv[i]) + "\n";
    text += "cwd=" + narrow(cwd) + "\npid=" + std::to_string(GetCurrentProcessId()) + "\n";
    std::wstring tmp = record + L".tmp";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      CloseHandle(h);
      MoveFileExW(tmp.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }
  if (exit_after_ms >= 0) {
    Sleep(static_cast<DWORD>(exit_after_ms));
    return 0;
  }
  for (;;) Sleep(INFINITE);
}
