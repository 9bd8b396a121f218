#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"

extern char** environ;

namespace launcher::platform {

const char* const kExecutableSuffix = "";
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reaps the child when it ends so it never lingers as a zombie. The thread is detached: a process
// still running when the launcher exits is handed to the system's reaper.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

void ChildProcess::reset() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  pid_ = 0;
}

bool ChildProcess::running() const {
  if (pid_ <= 0 || handle_ < 0) return false;
  // A pidfd becomes readable once its process has ended.
  pollfd p{static_cast<int>(handle_), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

Status ChildProcess::kill() const {
  if (pid_ <= 0 || handle_ < 0) return fail(Error(ErrorKind::NotFound, "game process id is not available"));
  if (pidfd_send_signal(static_cast<int>(handle_), SIGKILL) != 0) {
    int err = errno;
    return fail(Error::from_errno(err, "terminate process: " + std::string(std::strerror(err))));
  }
  return ok();
}

Result<ChildProcess> spawn_detached(const SpawnRequest& request) {
  SpawnSetup s;
  // Standard streams go to the null device; every other descriptor is closed in the child.
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!request.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, request.working_dir.c_str());
  // A session of its own: the game neither receives the launcher's terminal signals nor dies with it.
  // Signal dispositions and mask go back to their defaults.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto argv = argv_of(request.executable, request.args);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, request.executable.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return fail(Error::from_errno(rc, "start " + request.executable + ": " + std::strerror(rc)));

  // The child cannot be reaped before this call (only our waiter reaps it), so the pidfd is bound
  // to this very process.
  int fd = pidfd_open(pid);
  if (fd < 0) {
    int err = errno;
    // Without a handle the game could be neither watched nor stopped, and reporting the failure
    // while it runs would invite a second copy. It is still our unreaped child, so its id cannot
    // have been reused yet: end it before it is reaped.
    ::kill(pid, SIGKILL);
    reap_in_background(pid);
    return fail(Error::from_errno(err, "open process handle: " + std::string(std::strerror(err))));
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  reap_in_background(pid);
  return ChildProcess(pid, fd);
}

Status ensure_executable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    return fail(Error::from_errno(err, path + ": " + std::strerror(err)));
  }
  mode_t want = st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH;
  if (want == st.st_mode) return ok();
  if (::chmod(path.c_str(), want & 07777) != 0) {
    int err = errno;
    return fail(Error::from_errno(err, "chmod " + path + ": " + std::strerror(err)));
  }
  return ok();
}

Result<std::string> run_capture(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int err = errno;
    return fail(Error::from_errno(err, std::string("pipe: ") + std::strerror(err)));
  }
  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &s.actions, nullptr, argv.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail(Error::from_errno(rc, "start " + program + ": " + std::strerror(rc)));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(Error(ErrorKind::Os, program + " failed"));
  return out;
}

Result<std::string> current_executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) {
    int err = errno;
    return fail(Error::from_errno(err, std::string("resolve executable: ") + std::strerror(err)));
  }
  buf.resize(static_cast<size_t>(n));
  return buf;
}

long current_process_id() { return static_cast<long>(::getpid()); }

Status restart_current_process() {
  // The arguments as the kernel keeps them: NUL-terminated, one after the other.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (all.empty()) return fail(Error(ErrorKind::Os, "restart: cannot read the program's arguments"));
  std::vector<char*> argv;
  for (std::size_t at = 0; at < all.size(); at = all.find('\0', at) + 1) argv.push_back(all.data() + at);
  argv.push_back(nullptr);
  // The running image itself, even when its file was replaced or renamed since it started.
  ::execv("/proc/self/exe", argv.data());
  int err = errno;
  return fail(Error::from_errno(err, std::string("restart: ") + std::strerror(err)));
}

namespace {

// Polls the pidfd until it is readable (the process ended) or the limit passes.
Result<bool> ended_within(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) {
      int err = errno;
      return fail(Error::from_errno(err, std::string("wait for process: ") + std::strerror(err)));
    }
  }
}

}  // namespace

Status wait_for_process_exit(long pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return ok();
  int fd = pidfd_open(static_cast<pid_t>(pid));
  if (fd < 0) {
    int err = errno;
    if (err == ESRCH) return ok();  // already gone
    return fail(Error::from_errno(err, "open process " + std::to_string(pid) + ": " + std::strerror(err)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto ended = ended_within(fd, limit);
  if (!ended) return fail(ended.error());
  if (*ended) return ok();
  const std::string limit_text = fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  if (pidfd_send_signal(fd, SIGKILL) != 0) {
    int err = errno;
    if (err != ESRCH) {
      Error cause = Error::from_errno(err, std::strerror(err));
      return fail(wrapf(cause, "launcher did not close within {} and could not be terminated: {}", limit_text));
    }
  }
  ended = ended_within(fd, limit);
  if (!ended) return fail(ended.error());
  if (!*ended) return fail(Error(ErrorKind::DeadlineExceeded, "launcher remained open after termination request"));
  return ok();
}

bool process_exists(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace launcher::platform
