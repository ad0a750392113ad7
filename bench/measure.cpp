// quorvel-measure RESULT PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM as its child and writes one line to the file RESULT:
//   <exit status or -1> <signal or 0> <wall ns> <user+system us> <peak resident KB>
// then exits 0 (2 when it could not start PROGRAM).
//
// Why a program of its own: exec keeps the high-water mark of the memory it
// replaces in the process's rusage, so a child started straight from the
// benchmark (which holds the fake console and a database client) would report
// the benchmark's peak resident memory, not its own. Started from this small
// program, it reports its own. The child dies with this program, so a caller
// that kills it on a time limit leaves nothing behind.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

long long microseconds(const timeval& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000LL + t.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: quorvel-measure RESULT PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  const pid_t parent = getpid();
  const long long start = monotonic_ns();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("quorvel-measure: fork");
    return 2;
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent is already gone
    execv(argv[2], argv + 2);
    std::perror("quorvel-measure: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("quorvel-measure: wait4");
      return 2;
    }
  }
  const long long wall = monotonic_ns() - start;

  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) {
    std::perror("quorvel-measure: result file");
    return 2;
  }
  std::fprintf(result, "%d %d %lld %lld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
               WIFSIGNALED(status) ? WTERMSIG(status) : 0, wall,
               microseconds(usage.ru_utime) + microseconds(usage.ru_stime), usage.ru_maxrss);
  return std::fclose(result) == 0 ? 0 : 2;
}
