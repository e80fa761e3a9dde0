/*
 * Turns the argument lists of the app and of kovalin-cli into a CommandLine. Both parsers walk the
 * list once, trying the options that take a value before the bare flags and words, and an argument
 * that nothing accepts ends in unknown, which throws. Values are stored as typed, without a check
 * of hosts, languages or themes, so that is left to whoever reads the options.
 */
#include "core/config/command_line.h"

#include "core/base/error.h"

#include <algorithm>

namespace kovalin {

namespace {

const QStringList kHostOptions = {QStringLiteral("web-host"), QStringLiteral("reader-host"),
                                  QStringLiteral("probe-host")};

// Reads one "--name value" or "--name=value" at arguments[index]; advances index.
bool takeValueOption(const QStringList &arguments, qsizetype &index, const QString &name, QString &value)
{
    const QString &argument = arguments[index];
    const QString flag = QStringLiteral("--") + name;
    if (argument == flag) {
        // The next word is taken whatever it looks like: "--output --help" stores "--help" as the
        // file. index is left on the value, and the caller's loop steps past it.
        if (index + 1 >= arguments.size())
            throw Error(QStringLiteral("%1 needs a value").arg(flag));
        value = arguments[++index];
        return true;
    }
    if (argument.startsWith(flag + u'=')) {
        // "--output=" is accepted and gives an empty value.
        value = argument.mid(flag.size() + 1);
        return true;
    }
    return false;
}

bool takeHostOption(const QStringList &arguments, qsizetype &index, CommandLine &line)
{
    for (const QString &name : kHostOptions) {
        QString value;
        if (takeValueOption(arguments, index, name, value)) {
            // A host option given twice keeps its last value.
            line.options.insert(name, value);
            return true;
        }
    }
    return false;
}

// What a person could have typed as an option's name. A link that begins with "-" (with its
// "=" percent-encoded, nothing cuts it short) or a pasted token is never repeated back.
bool looksLikeOptionName(const QString &name)
{
    // Expects a name that starts with "-". One or two dashes are stripped and a third is refused:
    // "--web-hots" passes, while "-kovalin:x" fails on its colon.
    const QString body = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
    if (body.isEmpty() || body.size() > 40 || body.front() == u'-')
        return false;
    return std::all_of(body.begin(), body.end(),
                       [](QChar c) { return c == u'-' || (c.unicode() < 128 && c.isLetterOrNumber()); });
}

[[noreturn]] void unknown(const QString &argument)
{
    // Only the program's own words are echoed; anything else may be a link or a secret.
    if (argument.startsWith(u'-')) {
        // Only the part before "=" can be echoed, so "--tokne=abc" is reported as "--tokne".
        // Without a "=" indexOf gives -1, and left(-1) returns the whole argument.
        const QString name = argument.left(argument.indexOf(u'='));
        throw Error(looksLikeOptionName(name) ? QStringLiteral("unknown option %1").arg(name)
                                              : QStringLiteral("unknown option"));
    }
    throw Error(QStringLiteral("unexpected argument"));
}

} // namespace

bool isSchemeLink(const QString &argument)
{
    return argument.startsWith(QLatin1String("kovalin:"), Qt::CaseInsensitive);
}

CommandLine parseAppCommandLine(const QStringList &arguments)
{
    CommandLine line;
    if (!arguments.isEmpty() && isSchemeLink(arguments.first())) {
        line.link = arguments.first();
        return line;
    }
    // A link is also accepted after options, but only once; a second one goes to unknown.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (takeHostOption(arguments, i, line)
            || takeValueOption(arguments, i, QStringLiteral("screenshot"), line.screenshotFile))
            continue;
        if (QString language; takeValueOption(arguments, i, QStringLiteral("language"), language)) {
            line.options.insert(QStringLiteral("language"), language);
            continue;
        }
        if (QString theme; takeValueOption(arguments, i, QStringLiteral("theme"), theme)) {
            line.options.insert(QStringLiteral("theme"), theme);
            continue;
        }
        if (argument == QLatin1String("--quit-after-screenshot"))
            line.quitAfterScreenshot = true;
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            line.help = true;
        else if (argument == QLatin1String("--version"))
            line.version = true;
        else if (isSchemeLink(argument) && !line.link)
            line.link = argument;
        else
            unknown(argument);
    }
    // Checked after the loop so that the two options may come in either order.
    if (line.quitAfterScreenshot && line.screenshotFile.isEmpty())
        throw Error(QStringLiteral("--quit-after-screenshot needs --screenshot FILE"));
    return line;
}

CommandLine parseCliCommandLine(const QStringList &arguments)
{
    CommandLine line;
    // "get A1 --output f B2" gives the command "get", the arguments A1 and B2 and the output file
    // "f": options may stand anywhere between the words, and a word that starts with "-" is never
    // an argument.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (takeHostOption(arguments, i, line)
            || takeValueOption(arguments, i, QStringLiteral("output"), line.outputFile))
            continue;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            line.help = true;
        else if (argument == QLatin1String("--version"))
            line.version = true;
        else if (!argument.startsWith(u'-') && line.command.isEmpty())
            line.command = argument;
        else if (!argument.startsWith(u'-'))
            line.arguments.append(argument);
        else
            unknown(argument);
    }
    return line;
}

QString hostOptionsHelp()
{
    // Written by hand, so a name added to kHostOptions needs its line here as well.
    return QStringLiteral(
        "  --web-host HOST[:PORT]     the library's web application and API (KOVALIN_WEB_HOST, web_host)\n"
        "  --reader-host HOST[:PORT]  the library's web reader (KOVALIN_READER_HOST, reader_host)\n"
        "  --probe-host HOST          a public name that resolves whenever the network works\n"
        "                             (KOVALIN_PROBE_HOST, probe_host)\n"
        "  Hosts are reached over https; http://HOST[:PORT] is accepted for a loopback host only.\n");
}

void printLine(FILE *stream, const QString &text)
{
    // fputs stops at the first NUL; escaping has already turned one inside the text into "\x00",
    // so the line is not cut short.
    std::fputs(escapeControls(text, true).toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

} // namespace kovalin
