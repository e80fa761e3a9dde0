#include "core/platform/termination_requests.h"

namespace kovalin {

// A GUI program gets WM_CLOSE and WM_ENDSESSION at its window, which Qt already turns into the
// window's close and the event loop's end.
TerminationRequests::TerminationRequests(QObject *parent) : QObject(parent) {}

TerminationRequests::~TerminationRequests() = default;

} // namespace kovalin
