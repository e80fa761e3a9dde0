/*
 * Turns console control events and stop requests from inside the program into one Windows event,
 * which must be created before anything sets it or waits on it.
 */
#include "system/stop_signal.h"

#include <windows.h>

namespace kovalin::demo {

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD)
{
    SetEvent(stopEvent);
    return TRUE;
}

} // namespace

void captureStopSignals()
{
    // Manual reset, initially unset: once set it stays set, so a stop asked for before the wait
    // begins is not lost.
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForStopSignal()
{
    WaitForSingleObject(stopEvent, INFINITE);
}

void requestStop()
{
    SetEvent(stopEvent);
}

} // namespace kovalin::demo
