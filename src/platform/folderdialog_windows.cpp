#include "platform/folderdialog.hpp"

#include <windows.h>

#include "platform/utf16_windows.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace launcher::platform::folderdialog {
namespace {

// Title and start folder reach the script only through these variables, never inside its text.
constexpr wchar_t kTitleVar[] = L"LAUNCHER_FOLDER_DIALOG_TITLE";
constexpr wchar_t kDefaultVar[] = L"LAUNCHER_FOLDER_DIALOG_DEFAULT";

constexpr wchar_t kScript[] =
    L"Add-Type -AssemblyName System.Windows.Forms; "
    L"[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
    L"$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
    L"try { "
    L"$dialog.Description = $env:LAUNCHER_FOLDER_DIALOG_TITLE; "
    L"$dialog.ShowNewFolderButton = $true; "
    L"$start = $env:LAUNCHER_FOLDER_DIALOG_DEFAULT; "
    L"if ($start -and (Test-Path -LiteralPath $start -PathType Container)) { $dialog.SelectedPath = $start }; "
    L"if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { [Console]::Out.WriteLine($dialog.SelectedPath) } "
    L"} finally { $dialog.Dispose() }";

bool starts_with_name(const wchar_t* entry, const wchar_t* name) {
  size_t n = wcslen(name);
  return _wcsnicmp(entry, name, n) == 0 && entry[n] == L'=';
}

// The launcher's own environment plus the two dialog variables, as a CreateProcessW block.
std::vector<wchar_t> environment_block(const std::wstring& title, const std::wstring& start) {
  std::vector<wchar_t> block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
      if (starts_with_name(p, kTitleVar) || starts_with_name(p, kDefaultVar)) continue;
      block.insert(block.end(), p, p + wcslen(p) + 1);
    }
    FreeEnvironmentStringsW(env);
  }
  for (const std::wstring& entry : {std::wstring(kTitleVar) + L"=" + title, std::wstring(kDefaultVar) + L"=" + start}) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace

bool available() {
  wchar_t found[MAX_PATH];
  return SearchPathW(nullptr, L"powershell.exe", nullptr, MAX_PATH, found, nullptr) > 0;
}

Result<std::string> selectFolder(std::stop_token stop, const std::string& title, const std::string& start) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return fail(Error::from_win32(GetLastError(), "create pipe"));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = L"powershell.exe -NoProfile -STA -ExecutionPolicy Bypass -Command \"";
  command += kScript;
  command += L"\"";
  auto env = environment_block(win::widen(title), win::widen(start));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi);
  DWORD start_error = GetLastError();
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return fail(Error::from_win32(start_error, "start powershell.exe"));
  }
  CloseHandle(pi.hThread);

  // Cancelling the caller ends the dialog's process, which closes the pipe and ends the read below.
  std::stop_callback on_stop(stop, [process = pi.hProcess] { TerminateProcess(process, 1); });
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (stop.stop_requested()) return fail(cancelled_error());
  if (code != 0) return fail(Error(ErrorKind::Os, "folder dialog exited with status " + std::to_string(code)));
  return normalizeSelectedPath(output);
}

}  // namespace launcher::platform::folderdialog
