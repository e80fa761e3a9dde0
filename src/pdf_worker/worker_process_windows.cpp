/*
 * Turns a worker process's standard streams into a private binary channel and caps its memory.
 * takeChannel() must run before writeChannel(), which uses the descriptor saved there.
 */
#include "pdf_worker/worker_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace kovalin::workerProcess {

namespace {
int channelOut = -1;
} // namespace

void takeChannel()
{
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    // The duplicate is taken before descriptor 1 is pointed at stderr, so later prints to stdout
    // can't mix into the channel.
    channelOut = _dup(1);
    _dup2(2, 1);
}

bool readChannel(char *into, qint64 size)
{
    while (size > 0) {
        // _read may deliver less than asked and counts in an int, hence the loop and the cap: 3
        // GiB takes at least three rounds.
        const int got = _read(0, into, unsigned(std::min<qint64>(size, 1 << 30)));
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
        const int put = _write(channelOut, from, unsigned(std::min<qint64>(size, 1 << 30)));
        if (put <= 0)
            return false;
        from += put;
        size -= put;
    }
    return true;
}

void limitMemory(qint64 bytes)
{
    // A job of its own whose limit ends with the process: the reader's job, if any, stays as it is.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // With kill-on-close, closing the last job handle would end this process, so the handle stays
    // open.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limits.ProcessMemoryLimit = SIZE_T(bytes);
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        AssignProcessToJobObject(job, GetCurrentProcess());
}

} // namespace kovalin::workerProcess
