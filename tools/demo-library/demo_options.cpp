/*
 * Turns the command line into an options structure and holds the help text. Arguments are read
 * from left to right, each value being range-checked as it is met, and a rule that involves two
 * options is checked after the last argument. Anything unacceptable ends parsing with an
 * OptionError whose message names the option concerned. Asking for help only sets a flag, and
 * acting on it is left to the caller.
 */
#include "demo_options.h"

#include "server/fault_plan.h"

#include <limits>
#include <optional>

namespace kovalin::demo {

namespace {

// Both bounds are inclusive. Text that is not entirely a number, including empty text, is refused
// like a number out of range. Callers that narrow the result to int pass upper bounds that fit, so
// the cast loses nothing.
std::uint64_t number(const QString &name, const QString &value, std::uint64_t lowest, std::uint64_t highest)
{
    bool ok = false;
    const qulonglong parsed = value.toULongLong(&ok);
    if (!ok || parsed < lowest || parsed > highest)
        throw OptionError(
            QStringLiteral("%1 needs a whole number from %2 to %3").arg(name).arg(lowest).arg(highest).toStdString());
    return parsed;
}

} // namespace

DemoOptions parseDemoOptions(const QStringList &arguments)
{
    DemoOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        std::optional<QString> inlineValue;
        // Only the first '=' splits, so "--data=/tmp/a=b" gives the folder "/tmp/a=b". The value
        // is copied before the name is cut, since cutting first would lose it. "--data=" yields an
        // empty value that still counts as present, so the next argument is not used in its place.
        if (const qsizetype equals = name.indexOf(u'='); name.startsWith(QLatin1String("--")) && equals > 0) {
            inlineValue = name.mid(equals + 1);
            name.truncate(equals);
        }
        if (name == QLatin1String("--help")) {
            if (inlineValue)
                throw OptionError("--help takes no value");
            // Parsing goes on after this, so a faulty option later on the line still throws.
            options.help = true;
            continue;
        }
        // Fetching a separate value moves `i` past it, so each option below calls this exactly
        // once, and an unknown name consumes nothing. The next argument is taken as it is, even if
        // it looks like an option: "--data --help" names a folder "--help".
        const auto value = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size())
                throw OptionError(QStringLiteral("%1 needs a value").arg(name).toStdString());
            return arguments.at(++i);
        };
        // When an option is repeated, the last value wins. Some limits follow the codes made
        // elsewhere: 9999 books fill the four digits of BK-0001, 99 large books the two digits of
        // BK-LARGE-01, and 8999 users counted from 1001 end at 9999. The book size stops at the
        // signed 64-bit maximum because Qt's file sizes are signed. An unknown name is cut to 40
        // characters in the message.
        if (name == QLatin1String("--port"))
            options.port = int(number(name, value(), 0, 65535));
        else if (name == QLatin1String("--users"))
            options.users = int(number(name, value(), 1, 8999));
        else if (name == QLatin1String("--books"))
            options.books = int(number(name, value(), 0, 9999));
        else if (name == QLatin1String("--book-size"))
            options.largeBookSize = number(name, value(), 0, std::numeric_limits<std::int64_t>::max());
        else if (name == QLatin1String("--large-books"))
            options.largeBooks = int(number(name, value(), 1, 99));
        else if (name == QLatin1String("--data")) {
            options.dataDir = value();
            // An empty value can come from "--data=" or from an empty argument, and both are
            // refused here.
            if (options.dataDir.isEmpty())
                throw OptionError("--data needs a folder");
        } else if (name == QLatin1String("--fault-file")) {
            options.faultFile = value();
            if (options.faultFile.isEmpty())
                throw OptionError("--fault-file needs a file");
        } else
            throw OptionError(QStringLiteral("unknown option %1; see --help").arg(name.left(40)).toStdString());
    }
    // Checked after the loop so that the two options can come in either order. An explicit
    // "--book-size 0" counts as no size.
    if (options.largeBooks > 0 && options.largeBookSize == 0)
        throw OptionError("--large-books needs --book-size");
    return options;
}

QString demoHelpText()
{
    // Ranges, defaults and codes are written out by hand here, so a change to the parser above, to
    // the catalogue's codes or to the three starting loans has to be repeated in this text. The
    // section on fault rules is appended from faultRulesHelp(), which is why the text ends with a
    // blank line.
    return QStringLiteral(
               "Usage: kovalin-demo-library [options]\n"
               "A stand-in for the lending library's online service, on 127.0.0.1, for running and testing\n"
               "Kovalin Edu without the real one. The first line on stdout is the address it listens on.\n\n"
               "Options:\n"
               "  --port N          the port to listen on; 0 (the default) picks a free one\n"
               "  --users N         demo users, with user codes 1001, 1002, ... (default 2)\n"
               "  --books N         books in the catalogue, codes BK-0001, BK-0002, ... (default 6);\n"
               "                    each user starts with the first three borrowed\n"
               "  --book-size BYTES also serve BK-LARGE, a valid PDF of exactly BYTES (at least a few\n"
               "                    hundred) padded with random data, borrowed by every user from the start\n"
               "  --large-books N   with --book-size: serve N such books, BK-LARGE-01 to BK-LARGE-N\n"
               "                    (1 to 99), instead of the one BK-LARGE\n"
               "  --data DIR        where the PDFs and covers go; files already there are reused\n"
               "                    (default: a temporary folder removed at exit)\n"
               "  --fault-file FILE play the faults of this JSON file from the start (see Faults below)\n"
               "  --help            print this help\n\n"
               "Routes:\n"
               "  POST   /demo/api/login                      {\"user\":\"1001\"} -> {\"token\":JWT}\n"
               "  GET    /api25/public/api/borrow-list        the user's loans\n"
               "  GET    /api25/public/api/read-content/CODE  a read token for a borrowed book\n"
               "  GET    /api25/public/api/get-content/TOKEN  the book's PDF\n"
               "  GET    /covers/CODE.jpg                     a cover, without authentication\n"
               "  POST   /demo/api/borrow, /demo/api/return   {\"content_code\":CODE}\n"
               "  GET    /demo/api/catalogue                  every book (loan fields empty)\n"
               "  GET    /demo/api/journal                    the last 500 requests with their headers\n"
               "  DELETE /demo/api/journal                    forget them\n"
               "  POST   /demo/api/faults                     replace the faults with a list of rules\n"
               "  GET    /demo/api/faults                     the rules and how often each was used\n"
               "  DELETE /demo/api/faults                     no more faults (ends stalls under way)\n"
               "Authenticated routes take \"Authorization: Bearer JWT\".\n\n"
               "Web pages (HTML; signed in by a cookie holding the same JWT):\n"
               "  GET    /webapp/public/                      start page, with a sign-in form or the user\n"
               "  GET    /webapp/public/login                 choose a demo user; the form POSTs here and\n"
               "                                              redirects to /webapp/public/?token=JWT\n"
               "  GET    /webapp/public/catalogue             every book; Pinjam POSTs /webapp/public/borrow,\n"
               "                                              which redirects to ?is_borrow=1&content=CODE\n"
               "  GET    /webapp/public/bookshelf             the user's loans; ?downloaded_books=CODE,CODE\n"
               "                                              marks which are offline; Kembalikan POSTs\n"
               "                                              /webapp/public/return\n"
               "  GET    /webapp/public/reader/CODE/0         the book's PDF (also under /web/public/reader/)\n"
               "  GET    /webapp/public/autoSignin?auth_token=JWT&targetUrl=URL\n"
               "                                              signs in, then redirects to URL if it is on\n"
               "                                              this service, else to the start page\n"
               "  GET    /webapp/public/logout                signs out\n"
               "SIGINT or SIGTERM stops it.\n\n")
           + QString::fromStdString(faultRulesHelp());
}

} // namespace kovalin::demo
