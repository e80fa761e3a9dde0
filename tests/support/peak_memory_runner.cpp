// Runs a program and writes its peak resident memory to a file once it has ended, so that a
// suite can bound what a hostile server costs a real run of the CLI. QProcess reaps its child
// without the resource usage; wait4 gives it.
//
//   peak_memory_runner RESULT_FILE PROGRAM [ARGUMENT...]
//
// Ends as the program ended: with its exit code, or by the same signal. Killed itself, it takes
// the program with it.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

namespace {
pid_t child = 0;

void forward(int signal)
{
    if (child > 0)
        kill(child, signal);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: peak_memory_runner RESULT_FILE PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, forward);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {}
    if (FILE *result = std::fopen(argv[1], "w")) {
        std::fprintf(result, "%ld\n", usage.ru_maxrss); // KiB
        std::fclose(result);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
