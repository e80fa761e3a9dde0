// Times the book format's streaming encryptor and decryptor, file to file, against the
// openssl command doing plain AES-256-CTR over the same bytes.
//
//   cipher_bench compare DIR SIZE [RUNS]          both directions, best of RUNS, one row each
//   cipher_bench encrypt|decrypt IN OUT KEY IV    one pass (KEY and IV in hex)
//
// Both sides are timed the same way, as the wall time of a child process, so that neither
// gains from skipping a program start.
#include "bench_row.h"
#include "core/store/book_cipher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <openssl/rand.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

using namespace kovalin;

namespace {

// The piece size the app streams books in.
constexpr qint64 kPiece = 1 << 20;
constexpr double kTarget = 1.6;

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

void openOrFail(QFile &file, QIODevice::OpenMode mode)
{
    if (!file.open(mode))
        fail(QStringLiteral("cannot open %1: %2").arg(file.fileName(), file.errorString()));
}

void writeAll(QFile &file, const QByteArray &bytes)
{
    if (file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

// The same loop as the app's: one piece read, turned into a fresh output buffer, written.
template <typename Cipher>
void stream(const QString &from, const QString &to, const QByteArray &key, const QByteArray &iv)
{
    QFile in(from);
    QFile out(to);
    openOrFail(in, QIODevice::ReadOnly);
    openOrFail(out, QIODevice::WriteOnly | QIODevice::Truncate);
    Cipher cipher(key, iv);
    QByteArray produced;
    while (!in.atEnd()) {
        const QByteArray piece = in.read(kPiece);
        if (piece.isEmpty())
            fail(QStringLiteral("cannot read %1: %2").arg(from, in.errorString()));
        produced.clear();
        cipher.update(piece, produced);
        writeAll(out, produced);
    }
    produced.clear();
    cipher.finish(produced);
    writeAll(out, produced);
    out.close();
    if (out.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
}

double timedRun(const QString &program, const QStringList &arguments)
{
    // Dirty pages left by the previous run would otherwise be written back during this one.
    ::sync();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed").arg(program, arguments.first()));
    return double(timer.nsecsElapsed()) / 1e9;
}

void writeRandomFile(const QString &path, qint64 size)
{
    QFile out(path);
    openOrFail(out, QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk(4 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const int n = int(std::min<qint64>(left, chunk.size()));
        if (RAND_bytes(reinterpret_cast<unsigned char *>(chunk.data()), n) != 1)
            fail(QStringLiteral("no random bytes from OpenSSL"));
        writeAll(out, chunk.left(n));
        left -= n;
    }
}

bool sameContent(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    openOrFail(first, QIODevice::ReadOnly);
    openOrFail(second, QIODevice::ReadOnly);
    if (first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(4 * kPiece) != second.read(4 * kPiece))
            return false;
    }
    return true;
}

int compare(const QString &folder, qint64 size, int runs)
{
    const QDir dir(folder);
    const QString plain = dir.filePath(QStringLiteral("plain.bin"));
    const QString ours = dir.filePath(QStringLiteral("ours.enc"));
    const QString oursBack = dir.filePath(QStringLiteral("ours.dec"));
    const QString theirs = dir.filePath(QStringLiteral("openssl.enc"));
    const QString theirsBack = dir.filePath(QStringLiteral("openssl.dec"));
    writeRandomFile(plain, size);
    const BookKey bookKey = BookKey::generate();
    const QString keyHex = QString::fromLatin1(bookKey.key.toHex());
    const QString ivHex = QString::fromLatin1(bookKey.iv.toHex());
    const QString self = QCoreApplication::applicationFilePath();
    const QString openssl = QStringLiteral("openssl");
    const auto opensslArguments = [&](bool decrypt, const QString &in, const QString &out) {
        QStringList arguments{QStringLiteral("enc")};
        if (decrypt)
            arguments << QStringLiteral("-d");
        return arguments
               + QStringList{QStringLiteral("-aes-256-ctr"),
                             QStringLiteral("-K"),
                             keyHex,
                             QStringLiteral("-iv"),
                             ivHex,
                             QStringLiteral("-in"),
                             in,
                             QStringLiteral("-out"),
                             out};
    };

    constexpr double kNever = std::numeric_limits<double>::max();
    double encryptOurs = kNever, encryptTheirs = kNever, decryptOurs = kNever, decryptTheirs = kNever;
    bool roundTrips = true;
    // Alternating the two sides spreads any drift of the machine over both.
    for (int run = 1; run <= runs; ++run) {
        encryptOurs = std::min(encryptOurs, timedRun(self, {QStringLiteral("encrypt"), plain, ours, keyHex, ivHex}));
        encryptTheirs = std::min(encryptTheirs, timedRun(openssl, opensslArguments(false, plain, theirs)));
        decryptOurs = std::min(decryptOurs, timedRun(self, {QStringLiteral("decrypt"), ours, oursBack, keyHex, ivHex}));
        decryptTheirs = std::min(decryptTheirs, timedRun(openssl, opensslArguments(true, theirs, theirsBack)));
        if (run == 1)
            roundTrips = sameContent(plain, oursBack) && sameContent(plain, theirsBack);
        // Only the inputs of the next run stay: the folder needs room for one run at a time.
        QFile::remove(oursBack);
        QFile::remove(theirsBack);
    }
    for (const QString &path : {plain, ours, theirs})
        QFile::remove(path);
    if (!roundTrips)
        std::fputs("cipher_bench: a decrypted file differs from the original\n", stderr);

    const QString sizeText = QStringLiteral("%1 MiB").arg(size >> 20);
    const QString target = QStringLiteral("<= %1x").arg(kTarget, 0, 'f', 1);
    const double encryptRatio = encryptOurs / encryptTheirs;
    const double decryptRatio = decryptOurs / decryptTheirs;
    bench::printRow(QStringLiteral("encrypt %1 file to file, vs openssl enc").arg(sizeText),
                    bench::seconds(encryptOurs), bench::seconds(encryptTheirs),
                    QStringLiteral("%1x").arg(encryptRatio, 0, 'f', 2), target, roundTrips && encryptRatio <= kTarget);
    bench::printRow(QStringLiteral("decrypt %1 file to file, vs openssl enc -d").arg(sizeText),
                    bench::seconds(decryptOurs), bench::seconds(decryptTheirs),
                    QStringLiteral("%1x").arg(decryptRatio, 0, 'f', 2), target, roundTrips && decryptRatio <= kTarget);
    return roundTrips ? 0 : 1;
}

int usage()
{
    std::fputs("usage: cipher_bench compare DIR SIZE [RUNS]\n"
               "       cipher_bench encrypt|decrypt IN OUT KEY-HEX IV-HEX\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    try {
        const QString mode = arguments.value(0);
        if (mode == QLatin1String("compare") && (arguments.size() == 3 || arguments.size() == 4)) {
            bool sizeOk = false;
            bool runsOk = true;
            const qint64 size = arguments.at(2).toLongLong(&sizeOk);
            const int runs = arguments.size() == 4 ? arguments.at(3).toInt(&runsOk) : 3;
            if (!sizeOk || size <= 0 || !runsOk || runs < 1)
                return usage();
            return compare(arguments.at(1), size, runs);
        }
        if ((mode == QLatin1String("encrypt") || mode == QLatin1String("decrypt")) && arguments.size() == 5) {
            const QByteArray key = QByteArray::fromHex(arguments.at(3).toLatin1());
            const QByteArray iv = QByteArray::fromHex(arguments.at(4).toLatin1());
            if (mode == QLatin1String("encrypt"))
                stream<BookEncryptor>(arguments.at(1), arguments.at(2), key, iv);
            else
                stream<BookDecryptor>(arguments.at(1), arguments.at(2), key, iv);
            return 0;
        }
        return usage();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cipher_bench: %s\n", error.what());
        return 1;
    }
}
