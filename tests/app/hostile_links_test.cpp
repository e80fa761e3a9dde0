// Links crafted to break the program, through every way a link reaches it: the command line of
// a first start, the command line of a later start that hands it over, and raw bytes written to
// the running program's socket as any process of the same user could. None may change the
// program's settings, stop it, or put the link's text in a log.
#include "core/links/instance_channel.h"
#include "core/links/link_addresses.h"
#include "http_test_server.h"
#include "process_fixture.h"
#include "secret_sweep.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kovalin;
using namespace kovalin::test;
using namespace std::chrono_literals;

namespace {

// What one way in makes of a case.
enum class Outcome {
    NotSent,  // the way cannot carry it: argv strings end at a NUL byte
    Exit2,    // refused on the command line with the documented code; nothing starts or is handed over
    Rejected, // the running program refuses the message (its size, or bytes that are not UTF-8)
    Ignored,  // delivered, and nothing is routed
    Routed,   // routed to the reader address of the case's content code
    Unloaded, // routed, but the web engine loads no address that holds a NUL byte
};

struct Case {
    const char *label;
    QByteArray link;         // "{T}" and "{U}" stand for tokens of the case
    QList<QByteArray> after; // more arguments after the link on a command line; "{PORT}": a free port
    Outcome firstStart;
    Outcome secondStart;
    Outcome socket;
    QByteArray code; // the content code a routed link opens
};

template <qsizetype N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1); // keeps NUL bytes inside
}

constexpr qsizetype kTokenSize = 34;
const QByteArray kLinkStart = "kovalin://baca?content=";
const QByteArray kTokenPart = "&token={T}";

// A link whose hand-over message ("link\n" + link) is exactly `messageBytes` long.
Case sized(const char *label, qsizetype messageBytes, Outcome first, Outcome second, Outcome socket)
{
    const QByteArray pad(messageBytes - 5 - kLinkStart.size() - (kTokenPart.size() - 3 + kTokenSize), 'p');
    return {label, kLinkStart + pad + kTokenPart, {}, first, second, socket, pad};
}

std::vector<Case> hostileCases()
{
    using enum Outcome;
    const QList<QByteArray> qtOptions = {"-platform",
                                         "no-such-platform",
                                         "-platformpluginpath",
                                         "/tmp/x",
                                         "-style",
                                         "x",
                                         "-qmljsdebugger=port:1234,block",
                                         "--remote-debugging-port={PORT}"};
    const QList<QByteArray> hostOptions = {"--web-host=http://evil.example", "--reader-host", "evil.example",
                                           "--probe-host=no-such-host.invalid"};
    return {
        {"single quote", "kovalin://baca?content=it's&token={T}", {}, Routed, Routed, Routed, "it's"},
        {"double quotes around an option",
         R"(kovalin://baca?content=q" --web-host=http://evil.example "&token={T})",
         {},
         Routed,
         Routed,
         Routed,
         R"(q" --web-host=http://evil.example ")"},
        {"spaces", "kovalin://baca?content=sp a  ce&token={T}", {}, Routed, Routed, Routed, "sp a  ce"},
        {"percent-encoded quotes", "kovalin://baca?content=%22pq%27&token={T}", {}, Routed, Routed, Routed, "\"pq'"},
        {"a leading -", "-kovalin://baca?content=dash&token={T}", {}, Exit2, Exit2, Ignored, {}},
        {"a leading --, separators encoded",
         "--kovalin://baca?content%3Ddd%26token%3D{T}",
         {},
         Exit2,
         Exit2,
         Ignored,
         {}},
        {"-platform offscreen as the link", "-platform", {"offscreen"}, Exit2, Exit2, Ignored, {}},
        {"-platformpluginpath as the link", "-platformpluginpath", {"/tmp/x"}, Exit2, Exit2, Ignored, {}},
        {"-style as the link", "-style", {"x"}, Exit2, Exit2, Ignored, {}},
        {"--web-host as the link", "--web-host=http://evil.example", {}, Exit2, Exit2, Ignored, {}},
        {"-qmljsdebugger as the link", "-qmljsdebugger=port:1234", {}, Exit2, Exit2, Ignored, {}},
        {"Qt options after the link", "kovalin://baca?content=qt&token={T}", qtOptions, Routed, Routed, Routed, "qt"},
        {"host options after the link", "kovalin://baca?content=hosts&token={T}", hostOptions, Routed, Routed, Routed,
         "hosts"},
        {"raw CR LF",
         bytes("kovalin://baca?content=cr\r\nlf&token={T}"),
         {},
         Routed,
         Routed,
         Routed,
         bytes("cr\r\nlf")},
        {"encoded CR LF", "kovalin://baca?content=e%0D%0Af&token={T}", {}, Routed, Routed, Routed, bytes("e\r\nf")},
        {"encoded NUL", "kovalin://baca?content=e%00nul&token={T}", {}, Unloaded, Unloaded, Unloaded, bytes("e\0nul")},
        {"raw NUL", bytes("kovalin://baca?content=n\0ul&token={T}"), {}, NotSent, NotSent, Unloaded, bytes("n\0ul")},
        sized("a 64 KiB link", kMaxInstanceMessageBytes, Routed, Routed, Routed),
        sized("a link just over the socket's limit", kMaxInstanceMessageBytes + 1, Routed, Rejected, Rejected),
        {"invalid UTF-8",
         bytes("kovalin://baca?content=u\xff\xc0\xaf\xed\xa0\x80z&token={T}"),
         {},
         Routed,
         Routed,
         Rejected,
         bytes("u\xff\xc0\xaf\xed\xa0\x80z")},
        {"http scheme", "http://evil.example/baca?content=web&token={T}", {}, Exit2, Exit2, Ignored, {}},
        {"file scheme", "file:///etc/passwd", {}, Exit2, Exit2, Ignored, {}},
        {"javascript scheme",
         "javascript:alert(document.cookie)//kovalin://baca?content=js&token={T}",
         {},
         Exit2,
         Exit2,
         Ignored,
         {}},
        {"another host", "kovalin://evil?content=host&token={T}", {}, Ignored, Ignored, Ignored, {}},
        {"content twice",
         "kovalin://baca?content=first&content=second&token={T}",
         {},
         Routed,
         Routed,
         Routed,
         "second"},
        {"token twice", "kovalin://baca?content=tt&token={T}&token={U}", {}, Routed, Routed, Routed, "tt"},
        {"empty content", "kovalin://baca?content=&token={T}", {}, Routed, Routed, Routed, ""},
    };
}

QByteArray newToken()
{
    const QByteArray token = "tk" + QUuid::createUuid().toByteArray(QUuid::Id128);
    Q_ASSERT(token.size() == kTokenSize);
    return token;
}

// A token that decodes to the given user, as the library issues them.
QByteArray userToken(int user)
{
    const QByteArray payload = QByteArray("{\"data\":{\"user\":{\"code\":") + QByteArray::number(user) + "}}}";
    return "hdr." + payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + ".sig"
           + QUuid::createUuid().toByteArray(QUuid::Id128);
}

// One case as it is sent: its tokens put in.
struct Prepared {
    const Case *source;
    QByteArray token;
    QByteArray second;
    QByteArray link;
    QList<QByteArray> after;

    void addSecretsTo(SecretSweep &sweep) const
    {
        const QString label = QString::fromUtf8(source->label);
        if (source->link.contains("{T}")) {
            sweep.addSecret(QStringLiteral("token of \"%1\"").arg(label), token);
            sweep.addSecret(QStringLiteral("link of \"%1\"").arg(label), link);
        }
        if (source->link.contains("{U}"))
            sweep.addSecret(QStringLiteral("second token of \"%1\"").arg(label), second);
    }
};

Prepared prepare(const Case &c, quint16 freePort)
{
    Prepared p{&c, newToken(), newToken(), c.link, c.after};
    p.link.replace("{T}", p.token).replace("{U}", p.second);
    for (QByteArray &argument : p.after)
        argument.replace("{PORT}", QByteArray::number(freePort));
    return p;
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A program started from byte strings: QProcess takes UTF-16 arguments, which cannot carry
// bytes that are not UTF-8. Its standard output and error go to a file.
class RawProgram {
public:
    RawProgram(const QString &program, const QList<QByteArray> &arguments, const QProcessEnvironment &env,
               QString outputFile)
        : m_outputFile(std::move(outputFile))
    {
        QList<QByteArray> strings{QFile::encodeName(program)};
        strings += arguments;
        std::vector<char *> argv;
        for (QByteArray &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        QList<QByteArray> variables;
        for (const QString &variable : env.toStringList())
            variables << variable.toLocal8Bit();
        std::vector<char *> envp;
        for (QByteArray &v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);

        const QByteArray output = QFile::encodeName(m_outputFile);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RawProgram()
    {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    RawProgram(const RawProgram &) = delete;
    RawProgram &operator=(const RawProgram &) = delete;

    bool started() const { return m_pid > 0; }
    bool running()
    {
        if (m_pid <= 0 || m_status)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        return !m_status;
    }
    // "exit N", "signal N", or "running" when it did not end within the limit.
    QString waitForEnd(std::chrono::milliseconds limit)
    {
        waitUntil([this] { return !running(); }, limit);
        return describeEnd();
    }
    QString describeEnd()
    {
        if (running())
            return QStringLiteral("running");
        if (!m_status)
            return QStringLiteral("not started");
        if (WIFSIGNALED(*m_status))
            return QStringLiteral("signal %1").arg(WTERMSIG(*m_status));
        return QStringLiteral("exit %1").arg(WEXITSTATUS(*m_status));
    }
    QByteArray output() const
    {
        QFile file(m_outputFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString m_outputFile;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// What the program's router made of the links it received, read from the addresses its web view
// was asked to load (the log shows them without tokens).
struct Routing {
    QStringList readerCodes;    // content codes of reader addresses
    QStringList switchTargets;  // targetUrl of user-switch addresses
    QSet<QString> otherOrigins; // origins other than the configured web host
};

Routing routingIn(const QString &log, const QString &webOrigin)
{
    static const QRegularExpression handled(QStringLiteral("handle url: (https?://\\S+)"));
    const QString readerPath = QStringLiteral("/webapp/public/reader/");
    Routing routing;
    for (const auto &match : handled.globalMatch(log)) {
        const QUrl url(match.captured(1));
        const QString origin = url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(url.port());
        if (origin != webOrigin) {
            routing.otherOrigins << origin;
            continue;
        }
        const QString path = url.path(QUrl::FullyEncoded);
        if (path.startsWith(readerPath)) {
            const QString segment = path.mid(readerPath.size()).section(u'/', 0, 0);
            routing.readerCodes << QString::fromUtf8(QByteArray::fromPercentEncoding(segment.toLatin1()));
        } else if (path == QLatin1String("/webapp/public/autoSignin")) {
            const QueryMap query = QueryMap::parse(url.query(QUrl::FullyEncoded));
            routing.switchTargets << query.value(QStringLiteral("targetUrl")).value_or(QString());
        }
    }
    return routing;
}

// Lines the program writes once a later start's message was taken or refused.
int messagesHandled(const QString &log)
{
    return int(log.count(QStringLiteral("Deep link received")) + log.count(QStringLiteral("Error parsing deep link"))
               + log.count(QStringLiteral("Rejected a ")));
}

// Writes one message to the running program as a same-user process could; true when the
// program acknowledged it.
bool writeToSocket(const QString &serverName, const QByteArray &body, quint32 declaredLength)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(2000))
        return false;
    QByteArray frame(4, '\0');
    qToBigEndian(declaredLength, frame.data());
    socket.write(frame + body);
    socket.waitForBytesWritten(3000);
    const bool acknowledged = socket.waitForReadyRead(3000) && socket.read(1) == QByteArray(1, '\x06');
    socket.abort();
    return acknowledged;
}

bool writeLinkToSocket(const QString &serverName, const QByteArray &link)
{
    const QByteArray body = "link\n" + link;
    return writeToSocket(serverName, body, quint32(body.size()));
}

bool isListening(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(500);
}

QString describeOutcome(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NotSent: return QStringLiteral("not sent");
    case Outcome::Exit2: return QStringLiteral("exit 2, nothing handed over");
    case Outcome::Rejected: return QStringLiteral("rejected by the running program");
    case Outcome::Ignored: return QStringLiteral("taken, nothing routed");
    case Outcome::Routed: return QStringLiteral("routed to the reader");
    case Outcome::Unloaded: return QStringLiteral("routed, nothing loaded");
    }
    return {};
}

// Content codes for a failure message, the long ones cut short.
std::string shortened(const QSet<QString> &codes)
{
    QStringList shown;
    for (const QString &code : codes)
        shown << (code.size() > 40 ? code.left(20) + QStringLiteral("... (%1 characters)").arg(code.size()) : code);
    return shown.join(QStringLiteral(" | ")).toStdString();
}

void printTable(const char *title, const QStringList &rows)
{
    std::printf("%s\n", title);
    for (const QString &row : rows)
        std::printf("  %s\n", row.toUtf8().constData());
    std::fflush(stdout);
}

// A web host that answers every page, so that the program stays on its web view, at two
// origins: the web host on 127.0.0.1 and the reader host on localhost.
class Library {
public:
    Library()
    {
        m_server.server().new_task_queue = [] { return new httplib::ThreadPool(64); };
        m_server.server().set_keep_alive_max_count(1);
        m_server.server().Get(".*", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("<html><body>library</body></html>", "text/html");
        });
        m_server.start();
    }
    QString webOrigin() const { return m_server.origin(); }
    QString readerOrigin() const { return QStringLiteral("http://localhost:%1").arg(m_server.port()); }

private:
    HttpTestServer m_server;
};

// One program's folders and settings, signed in as a user whose token decodes.
struct Home {
    explicit Home(const Library &library)
    {
        fixture.env.insert(QStringLiteral("KOVALIN_WEB_HOST"), library.webOrigin());
        fixture.env.insert(QStringLiteral("KOVALIN_READER_HOST"), library.readerOrigin());
        fixture.env.insert(QStringLiteral("KOVALIN_PROBE_HOST"), QStringLiteral("localhost"));
        QDir().mkpath(fixture.folders.paths().dataDir);
        QFile secrets(fixture.folders.paths().secretsFile());
        const QJsonObject values{{QStringLiteral("auth_token"), QString::fromLatin1(signedIn)}};
        if (!secrets.open(QIODevice::WriteOnly) || secrets.write(QJsonDocument(values).toJson()) <= 0)
            throw std::runtime_error("cannot prepare the secret store");
    }
    QString serverName() const { return InstanceChannel::serverName(fixture.paths(), fixture.env); }
    QString storedToken() const
    {
        QFile secrets(fixture.folders.paths().secretsFile());
        if (!secrets.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(secrets.readAll()).object().value(QStringLiteral("auth_token")).toString();
    }
    QString output(const QString &name) const { return fixture.folders.path(name); }

    ProgramFixture fixture;
    const QByteArray signedIn = userToken(4711);
};

// After the cases: the program still runs, still routes a link (one that switches users, whose
// address shows the reader host), kept its settings and its user, and wrote no secret.
void checkAfterwards(Home &home, const Library &library, const QStringList &expectedCodes,
                     const std::function<void(const QByteArray &)> &deliverNormalLink, const QList<Prepared> &sent)
{
    const QString web = library.webOrigin();
    EXPECT_EQ(home.storedToken(), QString::fromLatin1(home.signedIn)) << "a hostile link changed the signed-in user";
    const QByteArray otherUser = userToken(5000);
    deliverNormalLink("kovalin://baca?content=after&token=" + otherUser);
    const QString target = library.readerOrigin() + QStringLiteral("/web/public/reader/after/0");
    EXPECT_TRUE(waitUntil([&] { return routingIn(home.fixture.log(), web).switchTargets.contains(target); }, 15s))
        << "a normal link after the cases was not routed";
    EXPECT_TRUE(waitUntil([&] { return home.storedToken() == QString::fromLatin1(otherUser); }, 5s));

    const Routing routing = routingIn(home.fixture.log(), web);
    EXPECT_TRUE(routing.otherOrigins.isEmpty()) << routing.otherOrigins.values().join(u' ').toStdString();
    const QSet<QString> seen(routing.readerCodes.begin(), routing.readerCodes.end());
    const QSet<QString> expected(expectedCodes.begin(), expectedCodes.end());
    EXPECT_TRUE(seen == expected) << "reader addresses of codes no case routed: " << shortened(seen - expected)
                                  << "; routed cases without one: " << shortened(expected - seen);
    for (const QString &switched : routing.switchTargets)
        EXPECT_EQ(switched, target);

    SecretSweep sweep;
    sweep.addSecretsOfStore(home.fixture.folders.paths().secretsFile());
    sweep.addSecret(QStringLiteral("the first user's token"), home.signedIn);
    for (const Prepared &p : sent)
        p.addSecretsTo(sweep);
    sweep.addFolder(home.fixture.folders.path(QString()));
    const auto hits = sweep.run();
    EXPECT_TRUE(hits.isEmpty()) << describe(hits).toStdString();
    EXPECT_GT(sweep.filesSearched(), 0);
}

class HostileLinks : public ::testing::Test {
protected:
    // The first program, started without a link, once its web view has asked for its start page.
    std::unique_ptr<RawProgram> startPrimary(Home &home)
    {
        auto primary = std::make_unique<RawProgram>(appPath(), QList<QByteArray>{}, home.fixture.env,
                                                    home.output(QStringLiteral("primary.out")));
        const QString startPage = QStringLiteral("handle url: ") + library.webOrigin();
        EXPECT_TRUE(waitUntil([&] { return home.fixture.log().contains(startPage); }, 30s))
            << "the program did not load its start page";
        return primary;
    }
    // Waits for the running program to take the message, then for what it should make of it.
    void expectHandled(Home &home, const Prepared &p, Outcome outcome, int handledBefore)
    {
        EXPECT_TRUE(waitUntil([&] { return messagesHandled(home.fixture.log()) > handledBefore; }, 10s))
            << "the running program never took the message";
        if (outcome == Outcome::Routed) {
            const QString code = QString::fromUtf8(p.source->code);
            EXPECT_TRUE(waitUntil(
                [&] { return routingIn(home.fixture.log(), library.webOrigin()).readerCodes.contains(code); }, 10s))
                << "not routed to its reader address";
        } else {
            // A route it should not take would show within this time; the final check counts them.
            spinFor(300ms);
        }
    }

    Library library;
    std::vector<Case> cases = hostileCases();
};

} // namespace

TEST_F(HostileLinks, onTheCommandLineOfAFirstStart)
{
    QElapsedTimer clock;
    clock.start();
    const quint16 port = freePort();
    QStringList table;

    // Each case is the start link of a program of its own; they start side by side.
    struct Run {
        Prepared prepared;
        std::unique_ptr<Home> home;
        std::unique_ptr<RawProgram> program;
    };
    std::vector<Run> runs;
    for (const Case &c : cases) {
        if (c.firstStart == Outcome::NotSent)
            continue;
        Run run{prepare(c, port), std::make_unique<Home>(library), nullptr};
        QList<QByteArray> arguments{run.prepared.link};
        arguments += run.prepared.after;
        run.program = std::make_unique<RawProgram>(appPath(), arguments, run.home->fixture.env,
                                                   run.home->output(QStringLiteral("first-start.out")));
        ASSERT_TRUE(run.program->started());
        runs.push_back(std::move(run));
    }

    for (Run &run : runs) {
        const Case &c = *run.prepared.source;
        SCOPED_TRACE(c.label);
        Home &home = *run.home;
        QString result;
        if (c.firstStart == Outcome::Exit2) {
            result = run.program->waitForEnd(20s);
            EXPECT_EQ(result, QStringLiteral("exit 2"));
            const QStringList lines = QString::fromUtf8(run.program->output()).split(u'\n', Qt::SkipEmptyParts);
            EXPECT_EQ(lines.size(), 1) << "one line naming the problem";
        } else {
            EXPECT_TRUE(
                waitUntil([&] { return messagesHandled(home.fixture.log()) > 0 || !run.program->running(); }, 30s))
                << "the start link never reached the router";
            if (c.firstStart == Outcome::Routed) {
                const QString code = QString::fromUtf8(c.code);
                EXPECT_TRUE(waitUntil(
                    [&] { return routingIn(home.fixture.log(), library.webOrigin()).readerCodes.contains(code); }, 20s))
                    << "not routed to its reader address";
            } else {
                spinFor(300ms);
            }
            EXPECT_TRUE(run.program->running()) << run.program->describeEnd().toStdString();
            EXPECT_FALSE(isListening(port)) << "an option after the link opened a debugging port";
            const QString server = home.serverName();
            checkAfterwards(
                home, library, c.firstStart == Outcome::Routed ? QStringList{QString::fromUtf8(c.code)} : QStringList{},
                [&](const QByteArray &link) { EXPECT_TRUE(writeLinkToSocket(server, link)); }, {run.prepared});
            result = run.program->describeEnd();
        }
        table << QStringLiteral("%1  %2 (%3)")
                     .arg(QString::fromUtf8(c.label), -40)
                     .arg(describeOutcome(c.firstStart), result);
        SecretSweep sweep;
        run.prepared.addSecretsTo(sweep);
        sweep.addText(QStringLiteral("the first start's output"), run.program->output());
        const auto hits = sweep.run();
        EXPECT_TRUE(hits.isEmpty()) << describe(hits).toStdString();
        run.program.reset();
    }
    printTable("First start, one program per case:", table);
    std::printf("%zu programs in %lld ms\n", runs.size(), clock.elapsed());
}

TEST_F(HostileLinks, handedOverByALaterStart)
{
    QElapsedTimer clock;
    clock.start();
    Home home(library);
    const auto primary = startPrimary(home);
    const quint16 port = freePort();
    QStringList table;
    QStringList routed;
    QList<Prepared> sent;
    // Later starts that hand a link over go one at a time, so that each routing is seen on its
    // own; those refused on their command line reach nobody and run side by side.
    std::vector<std::unique_ptr<RawProgram>> laterStarts;
    for (const Case &c : cases) {
        sent << prepare(c, port);
        QList<QByteArray> arguments{sent.back().link};
        arguments += sent.back().after;
        const QString output = home.output(QStringLiteral("later-%1.out").arg(laterStarts.size()));
        laterStarts.push_back(c.secondStart != Outcome::Exit2
                                  ? nullptr
                                  : std::make_unique<RawProgram>(appPath(), arguments, home.fixture.env, output));
    }
    for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
        const Case &c = cases[size_t(i)];
        if (c.secondStart == Outcome::NotSent)
            continue;
        SCOPED_TRACE(c.label);
        QElapsedTimer caseClock;
        caseClock.start();
        const Prepared &p = sent[i];
        const int before = messagesHandled(home.fixture.log());
        std::unique_ptr<RawProgram> &later = laterStarts[size_t(i)];
        if (!later) {
            QList<QByteArray> arguments{p.link};
            arguments += p.after;
            later = std::make_unique<RawProgram>(appPath(), arguments, home.fixture.env,
                                                 home.output(QStringLiteral("later-%1.out").arg(i)));
        }
        const QString end = later->waitForEnd(15s);
        EXPECT_EQ(end, c.secondStart == Outcome::Exit2 ? QStringLiteral("exit 2") : QStringLiteral("exit 0"));
        if (c.secondStart != Outcome::Exit2)
            expectHandled(home, p, c.secondStart, before);
        if (c.secondStart == Outcome::Routed)
            routed << QString::fromUtf8(c.code);
        EXPECT_TRUE(primary->running()) << primary->describeEnd().toStdString();
        table << QStringLiteral("%1  %2 (later start: %3, %4 ms)")
                     .arg(QString::fromUtf8(c.label), -40)
                     .arg(describeOutcome(c.secondStart), end)
                     .arg(caseClock.elapsed());
    }
    checkAfterwards(
        home, library, routed,
        [&](const QByteArray &link) {
            RawProgram later(appPath(), {link}, home.fixture.env, home.output(QStringLiteral("later-normal.out")));
            EXPECT_EQ(later.waitForEnd(15s), QStringLiteral("exit 0"));
        },
        sent);
    EXPECT_TRUE(primary->running()) << primary->describeEnd().toStdString();
    printTable("Later start, handed over to one running program:", table);
    std::printf("%lld cases in %lld ms\n", qlonglong(table.size()), clock.elapsed());
}

TEST_F(HostileLinks, writtenRawToTheRunningProgramsSocket)
{
    QElapsedTimer clock;
    clock.start();
    Home home(library);
    const auto primary = startPrimary(home);
    const QString server = home.serverName();
    QStringList table;
    QStringList routed;
    QList<Prepared> sent;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QElapsedTimer caseClock;
        caseClock.start();
        const Prepared p = prepare(c, 0);
        sent << p;
        const int before = messagesHandled(home.fixture.log());
        const bool acknowledged = writeLinkToSocket(server, p.link);
        EXPECT_EQ(acknowledged, c.socket != Outcome::Rejected);
        expectHandled(home, p, c.socket, before);
        if (c.socket == Outcome::Routed)
            routed << QString::fromUtf8(c.code);
        EXPECT_TRUE(primary->running()) << primary->describeEnd().toStdString();
        table << QStringLiteral("%1  %2 (%3, %4 ms)")
                     .arg(QString::fromUtf8(c.label), -40)
                     .arg(describeOutcome(c.socket),
                          acknowledged ? QStringLiteral("acknowledged") : QStringLiteral("not acknowledged"))
                     .arg(caseClock.elapsed());
    }
    checkAfterwards(
        home, library, routed, [&](const QByteArray &link) { EXPECT_TRUE(writeLinkToSocket(server, link)); }, sent);
    EXPECT_TRUE(primary->running()) << primary->describeEnd().toStdString();
    printTable("Raw socket, one running program:", table);
    std::printf("%zu cases in %lld ms\n", cases.size(), clock.elapsed());
}
