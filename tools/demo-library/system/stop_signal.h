#pragma once

namespace kovalin::demo {

// Routes the stop requests of the OS (SIGINT and SIGTERM, or console close events on Windows)
// to waitForStopSignal(). Call first thing in main, before any thread starts, so that every
// thread inherits the arrangement.
void captureStopSignals();
// Returns once a stop was asked for, by the OS or by requestStop().
void waitForStopSignal();
// Asks for a stop from inside the program, e.g. when the server could not keep running.
void requestStop();

} // namespace kovalin::demo
