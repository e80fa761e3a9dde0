#include "pdf_worker/worker_process.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kovalin::workerProcess {

namespace {
int channelOut = -1;
} // namespace

void takeChannel()
{
    channelOut = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
#ifdef F_SETPIPE_SZ
    // A page's image is megabytes. Twice the default pipe halves the reader's turns; much more
    // makes each of its reads a fresh buffer of that size, slower to touch than to fill (a 5 MiB
    // book's page 1: 66 ms at 128 KiB, 79 ms at 1 MiB, 75 ms at 64 KiB).
    fcntl(channelOut, F_SETPIPE_SZ, 1 << 17);
#endif
}

bool readChannel(char *into, qint64 size)
{
    while (size > 0) {
        const ssize_t got = read(STDIN_FILENO, into, size_t(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= got;
    }
    return true;
}

bool writeChannel(const char *from, qint64 size)
{
    while (size > 0) {
        const ssize_t put = write(channelOut, from, size_t(size));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        from += put;
        size -= put;
    }
    return true;
}

void limitMemory(qint64 bytes)
{
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    setrlimit(RLIMIT_AS, &limit);
}

} // namespace kovalin::workerProcess
