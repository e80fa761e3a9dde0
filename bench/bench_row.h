#pragma once

#include <QString>

#include <cstdio>

namespace kovalin::bench {

// One row of the table scripts/bench prints, as a tab-separated line it picks out of the
// program's output by the leading "ROW".
inline void printRow(const QString &name, const QString &ours, const QString &reference, const QString &value,
                     const QString &target, bool pass)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", qPrintable(name), qPrintable(ours), qPrintable(reference),
                qPrintable(value), qPrintable(target), pass ? "PASS" : "FAIL");
    std::fflush(stdout);
}

inline QString seconds(double value)
{
    return QStringLiteral("%1 s").arg(value, 0, 'f', 2);
}

} // namespace kovalin::bench
