// The file secret store and its folder are owner-only from the moment they exist, whatever the
// umask of the process that makes them: a file made wider and narrowed afterwards could be
// opened by another user in between, and that open handle outlives the chmod.
#include "process_fixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kovalin;
using namespace kovalin::test;
using namespace std::chrono_literals;

namespace {

// Watches the entries of one folder from a thread of its own: the mode each new entry has as
// soon as it shows, and whether its attributes change later. A chmod after creation shows as an
// attribute change even when it comes too fast for any stat to see the wider mode.
class FolderWatch {
public:
    struct Entry {
        std::optional<unsigned> firstMode; // nullopt: gone before it could be looked at
        bool changedLater = false;
    };

    explicit FolderWatch(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder);
        m_folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_folder < 0 || m_inotify < 0
            || ::inotify_add_watch(m_inotify, path.constData(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0)
            throw std::runtime_error("cannot watch the folder");
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd ready{m_inotify, POLLIN, 0};
                ::poll(&ready, 1, 10);
                drain();
            }
            drain();
        });
    }
    ~FolderWatch()
    {
        finish();
        ::close(m_inotify);
        ::close(m_folder);
    }

    // Stops once every event so far has been read; the entries by name ("" is the folder itself).
    std::map<std::string, Entry> finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    void drain()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t size = ::read(m_inotify, buffer, sizeof(buffer));
            if (size <= 0)
                return;
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                const std::string name = event->len ? std::string(event->name) : std::string();
                std::lock_guard lock(m_mutex);
                Entry &entry = m_entries[name];
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    struct stat info {};
                    if (!entry.firstMode && ::fstatat(m_folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                        entry.firstMode = info.st_mode & 07777;
                }
                if (event->mask & IN_ATTRIB)
                    entry.changedLater = true;
            }
        }
    }

    int m_folder = -1;
    int m_inotify = -1;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::thread m_thread;
};

std::optional<unsigned> modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info.st_mode & 07777;
}

QString octal(std::optional<unsigned> mode)
{
    return mode ? QStringLiteral("%1").arg(*mode, 4, 8, QLatin1Char('0')) : QStringLiteral("----");
}

// Runs kovalin-cli under the umask, the token (if any) on its standard input. The data folder
// is watched from the moment it exists, before the command writes a thing into it: the command
// waits for its standard input until then.
int runCliUnderUmask(ProgramFixture &fixture, const char *umask, const QString &command, const QByteArray &token,
                     std::unique_ptr<FolderWatch> *dataWatch = nullptr)
{
    QProcess cli;
    cli.setProcessEnvironment(fixture.env);
    const QString script = QStringLiteral("umask %1; exec \"$0\" \"$1\"").arg(QLatin1String(umask));
    cli.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, cliPath(), command});
    if (!cli.waitForStarted(10'000))
        return -1;
    if (dataWatch) {
        if (!waitUntil([&] { return QFileInfo(fixture.folders.paths().dataDir).isDir(); }, 20s))
            return -1;
        *dataWatch = std::make_unique<FolderWatch>(fixture.folders.paths().dataDir);
    }
    cli.write(token + "\n");
    cli.closeWriteChannel();
    if (!cli.waitForFinished(30'000))
        return -1;
    return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

} // namespace

TEST(SecretFiles, storeAndFolderAreOwnerOnlyFromCreationWhateverTheUmask)
{
    const QByteArray payload = QByteArray("{\"data\":{\"user\":{\"code\":4711}}}")
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray token = "hdr." + payload + ".S1GNATURE-of-the-umask-test";
    for (const char *umask : {"000", "022", "077"}) {
        SCOPED_TRACE(std::string("umask ") + umask);
        ProgramFixture fixture;
        const QString data = fixture.folders.paths().dataDir;
        ASSERT_FALSE(QFileInfo::exists(data)) << "the program must make the folder itself";

        auto rootWatch = std::make_unique<FolderWatch>(fixture.folders.path(QString()));
        std::unique_ptr<FolderWatch> dataWatch;
        ASSERT_EQ(runCliUnderUmask(fixture, umask, QStringLiteral("login"), token, &dataWatch), 0);
        // A second change replaces the file that exists now.
        ASSERT_EQ(runCliUnderUmask(fixture, umask, QStringLiteral("logout"), {}), 0);
        const auto root = rootWatch->finish();
        const auto inData = dataWatch->finish();

        ASSERT_TRUE(root.count("data"));
        EXPECT_EQ(octal(root.at("data").firstMode), QStringLiteral("0700")) << "the data folder as it was made";
        EXPECT_FALSE(root.at("data").changedLater) << "the data folder's mode was changed after it was made";
        EXPECT_EQ(octal(modeOf(data)), QStringLiteral("0700"));
        EXPECT_EQ(octal(modeOf(fixture.folders.paths().secretsFile())), QStringLiteral("0600"));

        QStringList seen;
        int temporaryFiles = 0;
        for (const auto &[name, entry] : inData) {
            const QString file = QString::fromStdString(name);
            seen << QStringLiteral("%1 %2%3").arg(octal(entry.firstMode),
                                                  file.isEmpty() ? QStringLiteral("(the folder)") : file,
                                                  entry.changedLater ? QStringLiteral(", changed later") : QString());
            if (!file.startsWith(QLatin1String("secrets.json")))
                continue;
            SCOPED_TRACE(name);
            EXPECT_FALSE(entry.changedLater) << "its mode was changed after it was made";
            if (file.endsWith(QLatin1String(".lock")))
                continue; // holds a process id and a host name, no secret
            temporaryFiles += file.endsWith(QLatin1String(".tmp")) ? 1 : 0;
            if (entry.firstMode) {
                EXPECT_EQ(octal(entry.firstMode), QStringLiteral("0600"));
            }
        }
        EXPECT_TRUE(inData.count("secrets.json") && inData.at("secrets.json").firstMode)
            << "the store's file was never seen";
        EXPECT_GE(temporaryFiles, 1) << "the atomic replace's temporary file was never seen";

        std::printf("umask %s: log file %s, data folder as made %s\n", umask,
                    qPrintable(octal(modeOf(fixture.logFile()))), qPrintable(octal(root.at("data").firstMode)));
        for (const QString &line : seen)
            std::printf("  %s\n", qPrintable(line));
        std::fflush(stdout);
    }
}
