#include <windows.h>

#include "platform/process.hpp"
#include "platform/utf16_windows.hpp"

namespace launcher::platform {
namespace {

using win::widen;

// Quotes one argument the way the C runtime's command-line parser splits it again.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    cmd += *it;
  }
  cmd += L'"';
}

Error last_error(const std::string& what) {
  DWORD err = GetLastError();
  return Error::from_win32(err, what + ": Windows error " + std::to_string(err));
}

}  // namespace

void ChildProcess::reset() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  pid_ = 0;
}

bool ChildProcess::running() const {
  if (pid_ <= 0 || handle_ == -1) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code)) return false;
  return code == STILL_ACTIVE;
}

Status ChildProcess::kill() const {
  if (pid_ <= 0 || handle_ == -1) return fail(Error(ErrorKind::NotFound, "game process id is not available"));
  if (!TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1)) return fail(last_error("terminate process"));
  return ok();
}

Result<ChildProcess> spawn_detached(const SpawnRequest& request) {
  std::wstring exe = widen(request.executable);
  std::wstring cmd;
  append_quoted(cmd, exe);
  for (const auto& a : request.args) append_quoted(cmd, widen(a));
  std::wstring dir = widen(request.working_dir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return fail(last_error("start " + request.executable));
  CloseHandle(pi.hThread);
  return ChildProcess(static_cast<long>(pi.dwProcessId), reinterpret_cast<std::intptr_t>(pi.hProcess));
}

Status ensure_executable(const std::string&) { return ok(); }

Result<std::string> run_capture(const std::string& program, const std::vector<std::string>&) {
  return fail(Error(ErrorKind::Unsupported, program + " is not available on this platform"));
}

Result<std::string> current_executable_path() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) return fail(last_error("resolve executable"));
  buf.resize(n);
  int len = WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace launcher::platform
