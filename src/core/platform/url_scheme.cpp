/*
 * Builds the texts and argument lists that tie kovalin: links to the program, and runs the tools
 * that register them. The builders only compute strings, quoting the program path by the rules of
 * the place it goes to. runEach starts one process per argument list through startAndWait, which
 * turns QProcess signals and a timer into a single outcome. The first run that fails to start,
 * hangs or crashes throws, so the runs after it are skipped.
 */
#include "core/platform/url_scheme.h"

#include "core/base/error.h"

#include <QCoroFuture>
#include <QProcess>
#include <QPromise>
#include <QTimer>

namespace kovalin {

namespace {

// The limit holds for each run, not for the whole list.
constexpr int kRunLimitMs = 30'000;

// One argument of a desktop entry's Exec key: quoted, with the characters that are special
// inside quotes escaped, "%" doubled, and then every backslash doubled once more because
// the whole value is itself an escaped string.
QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // For example, /a$b%c is /a\$b%c after the loop, /a\$b%%c after this line and "/a\\$b%%c" when
    // returned. A single backslash in the path ends up as four.
    quoted.replace(u'%', QStringLiteral("%%"));
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

// Values of other keys are plain strings: newlines would end the line.
QString entryValue(QString value)
{
    // Backslashes go first; otherwise the ones added for line breaks below would be doubled too.
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'\n', QStringLiteral("\\n"));
    value.replace(u'\r', QStringLiteral("\\r"));
    return value;
}

enum class RunEnd { Finished, FailedToStart, TimedOut };

// QCoro's process awaiters wait for their whole time limit when a program cannot start.
QCoro::Task<RunEnd> startAndWait(QProcess &process, const QString &program, const QStringList &arguments)
{
    QPromise<RunEnd> end;
    QFuture<RunEnd> ended = end.future();
    end.start();
    const auto settle = [&end](RunEnd how) {
        // The first outcome wins: whatever is reported after it is ignored.
        if (!end.future().isFinished()) {
            end.addResult(how);
            end.finish();
        }
    };
    // Declared after the promise and so destroyed before it, which drops the connections and the
    // pending timer, whose lambdas refer to the promise.
    QObject context;
    QObject::connect(&process, &QProcess::finished, &context, [settle] { settle(RunEnd::Finished); });
    // A crash is not settled here, since finished follows it; runEach recognises it by the exit
    // status.
    QObject::connect(&process, &QProcess::errorOccurred, &context, [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(RunEnd::FailedToStart);
    });
    QTimer::singleShot(kRunLimitMs, &context, [settle] { settle(RunEnd::TimedOut); });
    // Started only once all is connected, because a failure to start may be reported from within
    // this call.
    process.start(program, arguments);
    co_return co_await ended;
}

} // namespace

QString windowsOpenCommand(const QString &programPath)
{
    // Joined without arg(), so that %1 stays in the text for Windows to replace with the link.
    return u'"' + programPath + QStringLiteral("\" \"%1\"");
}

QList<QStringList> windowsRegistryRuns(const QString &programPath)
{
    const QString key = QStringLiteral("HKCU\\Software\\Classes\\kovalin");
    // The "URL Protocol" value is what marks the key as a scheme, even without data. /f overwrites
    // existing values without a question, which nobody could answer as runEach gives the tool no
    // input.
    return {
        {QStringLiteral("add"), key, QStringLiteral("/ve"), QStringLiteral("/d"),
         QStringLiteral("URL:Kovalin Protocol"), QStringLiteral("/f")},
        {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("URL Protocol"), QStringLiteral("/f")},
        {QStringLiteral("add"), key + QStringLiteral("\\shell\\open\\command"), QStringLiteral("/ve"),
         QStringLiteral("/d"), windowsOpenCommand(programPath), QStringLiteral("/f")},
    };
}

QString desktopEntryText(const QString &programPath)
{
    // Both values go into one arg() call, so a path that contains %2 is not substituted again. %u
    // stays for the desktop to replace with the link.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kovalin Edu\n"
                          "Comment=Read the books borrowed from the library\n"
                          "TryExec=%1\n"
                          "Exec=%2 %u\n"
                          "Icon=kovalin\n"
                          "Terminal=false\n"
                          "Categories=Education;Office;Viewer;\n"
                          "MimeType=x-scheme-handler/kovalin;\n")
        .arg(entryValue(programPath), execArgument(programPath));
}

QStringList xdgMimeArguments()
{
    return {QStringLiteral("default"), kDesktopEntryName, QStringLiteral("x-scheme-handler/kovalin")};
}

QCoro::Task<> runEach(QString program, QList<QStringList> runs, QProcessEnvironment environment)
{
    for (const QStringList &arguments : runs) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setStandardInputFile(QProcess::nullDevice());
        switch (co_await startAndWait(process, program, arguments)) {
        case RunEnd::Finished: break;
        case RunEnd::FailedToStart:
            throw Error(QStringLiteral("Cannot start %1: %2").arg(program, process.errorString()));
        case RunEnd::TimedOut:
            // A tool that hangs must not keep the window from ever appearing.
            process.kill();
            // Gives the killed process up to a second to end before its QProcess is destroyed.
            process.waitForFinished(1000);
            throw Error(QStringLiteral("%1 did not finish within %2 s").arg(program).arg(kRunLimitMs / 1000));
        }
        if (process.exitStatus() != QProcess::NormalExit)
            throw Error(QStringLiteral("%1 did not run to its end: %2").arg(program, process.errorString()));
    }
}

} // namespace kovalin
