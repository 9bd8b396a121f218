// A stand-in for a game client. It writes a line to sample-game.log in its working folder
// (so a demonstration can show where it ran and with which arguments) and then waits until
// it receives SIGTERM, SIGINT or SIGHUP.
#include <csignal>
#include <cstdio>
#include <ctime>

#include <unistd.h>

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);

  if (FILE* log = std::fopen("sample-game.log", "a")) {
    std::fprintf(log, "started pid=%d at %ld with", static_cast<int>(getpid()), static_cast<long>(std::time(nullptr)));
    for (int i = 1; i < argc; ++i) std::fprintf(log, " [%s]", argv[i]);
    std::fprintf(log, "\n");
    std::fclose(log);
  }

  int sig = 0;
  sigwait(&set, &sig);
  if (FILE* log = std::fopen("sample-game.log", "a")) {
    std::fprintf(log, "stopped by signal %d\n", sig);
    std::fclose(log);
  }
  return 0;
}
