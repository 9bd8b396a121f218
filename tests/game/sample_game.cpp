// A stand-in for the game client in tests: it records how it was started, then waits until it is
// signalled (or, with --exit-after-ms, ends by itself).
//
//   sample_game [--record FILE] [--exit-after-ms N] [other arguments...]
//
// The record file gets one line per argument ("arg=<text>"), the working folder ("cwd=<path>"),
// what its standard input is ("stdin=<target>") and its open descriptors ("fds=0,1,2").
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::string record;
  long exit_after_ms = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--record" && i + 1 < argc) record = argv[i + 1];
    if (a == "--exit-after-ms" && i + 1 < argc) exit_after_ms = std::atol(argv[i + 1]);
  }
  if (!record.empty()) {
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
      int self = dirfd(d);
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == std::to_string(self)) continue;
        fds += (fds.empty() ? "" : ",") + name;
      }
      closedir(d);
    }
    char cwd[4096] = {0};
    char in[4096] = {0};
    (void)!getcwd(cwd, sizeof cwd);
    (void)!readlink("/proc/self/fd/0", in, sizeof in - 1);
    std::ofstream out(record + ".tmp");
    for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    out << "cwd=" << cwd << "\nstdin=" << in << "\nfds=" << fds << "\nsid=" << getsid(0) << "\npid=" << getpid()
        << "\n";
    out.close();
    std::rename((record + ".tmp").c_str(), record.c_str());
  }
  if (exit_after_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(exit_after_ms));
    return 0;
  }
  for (;;) pause();
}
