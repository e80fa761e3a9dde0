#pragma once

#include <QObject>

namespace kovalin {

// The system asks the program to end (SIGTERM or SIGINT on Linux, as a session's end or a
// service manager sends them): reported in the event loop, so the program ends as when its
// window closes, instead of dying with its work half done. One at a time per process. On Windows
// the system closes the window itself, which Qt turns into the same end; nothing is reported.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequests(QObject *parent = nullptr);
    ~TerminationRequests() override;

Q_SIGNALS:
    void requested();
};

} // namespace kovalin
