#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace kovalin::demo {

// What kovalin-demo-library was asked to serve.
struct DemoOptions {
    int port = 0;
    int users = 2;
    int books = 6;
    std::uint64_t largeBookSize = 0; // 0: no synthetic large book
    int largeBooks = 0;              // with a size: 0 serves BK-LARGE, N serves BK-LARGE-01 to -N
    QString dataDir;                 // empty: a temporary folder removed at exit
    QString faultFile;               // empty: no faults at start
    bool help = false;
};

// A command line the program cannot run with; its message fits on one line.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments without the program name, as "--name value" or "--name=value".
DemoOptions parseDemoOptions(const QStringList &arguments);

QString demoHelpText();

} // namespace kovalin::demo
