#pragma once

#include "core/base/debug_log.h"

#include <QCoroTask>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kovalin {

// The command Windows runs for a kovalin: link: the program's path and the link, each quoted.
QString windowsOpenCommand(const QString &programPath);
// The three runs of the registry tool that point the scheme at the program, in order.
QList<QStringList> windowsRegistryRuns(const QString &programPath);

// A desktop entry that opens kovalin: links with the program.
QString desktopEntryText(const QString &programPath);
inline const QString kDesktopEntryName = QStringLiteral("kovalin.desktop");
QStringList xdgMimeArguments();

// Runs program once per argument list, strictly one after the other, discarding its
// output and ignoring its exit code. Throws Error when a run cannot start or does not end.
QCoro::Task<> runEach(QString program, QList<QStringList> runs, QProcessEnvironment environment);

// Registers the kovalin URL scheme for the current user so that it points at the program
// running now. Never throws: a failure is written to the log and start-up goes on.
QCoro::Task<> registerUrlScheme(QString programPath, QProcessEnvironment environment, DebugLog &log);

} // namespace kovalin
