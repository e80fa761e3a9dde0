#include "core/links/instance_channel.h"

#include "process_fixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kovalin;
using namespace kovalin::test;
using namespace std::chrono_literals;

namespace {

const QString kLink = QStringLiteral("kovalin://baca?content=X&token=CANARY-T0KEN");

class Instance : public ::testing::Test {
protected:
    // Starts the first program and waits until it listens for later starts.
    QProcess &startPrimary()
    {
        QProcess &primary = fixture.startApp();
        EXPECT_TRUE(waitUntil([&] { return fixture.log().contains(QStringLiteral("Secret store:")); }, 20s))
            << fixture.log().toStdString();
        return primary;
    }
    QString serverName() const { return InstanceChannel::serverName(fixture.paths(), fixture.env); }

    ProgramFixture fixture;
};

} // namespace

TEST_F(Instance, aSecondStartHandsItsLinkOverAndExitsAtOnce)
{
    QProcess &primary = startPrimary();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(fixture.run(appPath(), {kLink}), 0);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(waitUntil([&] { return fixture.log().contains(QStringLiteral("Deep link received")); }, 5s));

    // Without a link it only brings the window forward.
    EXPECT_EQ(fixture.run(appPath(), {}), 0);
    EXPECT_EQ(fixture.log().count(QStringLiteral("Deep link received")), 1);
    EXPECT_EQ(primary.state(), QProcess::Running);
    EXPECT_FALSE(fixture.log().contains(QStringLiteral("CANARY")));
}

TEST_F(Instance, aStartAfterACrashTakesOverTheStaleSocket)
{
    QProcess &crashed = startPrimary();
    crashed.kill(); // SIGKILL: the socket file stays behind
    crashed.waitForFinished(5000);
    ASSERT_TRUE(QFileInfo::exists(serverName()));

    QProcess &next = fixture.startApp();
    ASSERT_TRUE(waitUntil([&] { return fixture.log().count(QStringLiteral("Secret store:")) == 2; }, 20s));
    EXPECT_EQ(fixture.run(appPath(), {kLink}), 0);
    EXPECT_TRUE(waitUntil([&] { return fixture.log().contains(QStringLiteral("Deep link received")); }, 5s));
    EXPECT_EQ(next.state(), QProcess::Running);
}

TEST_F(Instance, oversizedOrMalformedMessagesAreRefusedAndTheProgramGoesOn)
{
    QProcess &primary = startPrimary();
    const auto sendRaw = [&](const QByteArray &bytes) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
        socket.waitForDisconnected(3000);
    };
    QByteArray oversized(4, '\0');
    qToBigEndian(quint32(70 * 1024), oversized.data());
    sendRaw(oversized + QByteArray(1024, 'a'));
    EXPECT_TRUE(
        waitUntil([&] { return fixture.log().contains(QStringLiteral("Rejected a message over 64 KiB")); }, 5s));
    QByteArray malformed(4, '\0');
    qToBigEndian(quint32(4), malformed.data());
    sendRaw(malformed + "ping");
    EXPECT_TRUE(waitUntil([&] { return fixture.log().contains(QStringLiteral("Rejected a malformed message")); }, 5s));

    EXPECT_EQ(fixture.run(appPath(), {kLink}), 0);
    EXPECT_TRUE(waitUntil([&] { return fixture.log().contains(QStringLiteral("Deep link received")); }, 5s));
    EXPECT_EQ(primary.state(), QProcess::Running);
}

TEST_F(Instance, anotherUserCannotDeliverALink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    startPrimary();
    // Open the folder and the socket to everyone, so that only the peer check stands in the way.
    const QString name = serverName();
    ::chmod(QFile::encodeName(fixture.folders.path(QString())).constData(), 0711);
    ::chmod(QFile::encodeName(fixture.folders.path(QStringLiteral("run"))).constData(), 0777);
    ::chmod(QFile::encodeName(QFileInfo(name).absolutePath()).constData(), 0777);
    ::chmod(QFile::encodeName(name).constData(), 0777);

    const QByteArray frame = encodeInstanceMessage(InstanceMessage{kLink});
    const QByteArray path = QFile::encodeName(name);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            _exit(11);
        ::signal(SIGPIPE, SIG_IGN); // the program may hang up before the write
        (void)::write(fd, frame.constData(), size_t(frame.size()));
        char ack = 0;
        _exit(::read(fd, &ack, 1) == 1 ? 13 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: no connection, 13: acknowledged";
    EXPECT_TRUE(waitUntil(
        [&] { return fixture.log().contains(QStringLiteral("Rejected a connection from another user")); }, 5s));
    spinFor(200ms);
    EXPECT_FALSE(fixture.log().contains(QStringLiteral("Deep link received")));
}
