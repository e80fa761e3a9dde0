#pragma once

#include "core/base/control_text.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace kovalin {

// True for a link of the program's own scheme, in any letter case.
bool isSchemeLink(const QString &argument);

struct CommandLine {
    std::optional<QString> link;    // the link the program was started with
    QMap<QString, QString> options; // host options and the app's --language and --theme: "web-host" -> value
    QString command;                // kovalin-cli only: the command word
    QStringList arguments;          // kovalin-cli only: words after the command
    QString outputFile;             // kovalin-cli only: --output FILE
    QString screenshotFile;
    bool quitAfterScreenshot = false;
    bool help = false;
    bool version = false;
};

// The app's command line, without the program name. When the first argument is a
// kovalin: link, it is the start link and every other argument is ignored: a crafted
// link must not be able to add options. Throws Error for anything it does not know.
CommandLine parseAppCommandLine(const QStringList &arguments);

// kovalin-cli's command line: host options, --help, --version, --output FILE, a command
// word and its arguments.
CommandLine parseCliCommandLine(const QStringList &arguments);

// The lines of help describing the host options, shared by both programs.
QString hostOptionsHelp();

// Writes one line to a console stream in the local encoding, its control characters escaped
// (newlines kept).
void printLine(FILE *stream, const QString &text);

} // namespace kovalin
