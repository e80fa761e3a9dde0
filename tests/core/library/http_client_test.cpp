// The HTTP client against replies whose length and body each case sets.
#include "core/library/http_client.h"
#include "core/library/http_log.h"

#include "core/base/error.h"

#include "test_support.h"

#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// A reply that hands over a fixed body with status 200 and no network error, whatever length it
// announces: what Qt now and then reports for a body that the server cut short.
class CannedReply : public QNetworkReply {
public:
    // The announced length goes into the header alone, while the bytes handed over come from the
    // body. The two can therefore disagree in either direction, and no error is ever set.
    CannedReply(const QNetworkRequest &request, QByteArray body, qint64 announced, QObject *parent)
        : QNetworkReply(parent), m_body(std::move(body))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setRawHeader("Content-Type", "application/pdf");
        setHeader(QNetworkRequest::ContentLengthHeader, announced);
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so m_offset is
        // the exact count of bytes handed out.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // The signals wait for the next turn of the event loop, since a caller can connect only
        // once it holds the reply; emitted here directly they would be lost. The finished state is
        // set before finished() goes out, so a slot that asks isFinished() gets true. With this as
        // context, the timer dies with the reply.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT metaDataChanged();
            Q_EMIT readyRead();
            setFinished(true);
            Q_EMIT finished();
        });
    }
    qint64 bytesAvailable() const override { return m_body.size() - m_offset + QNetworkReply::bytesAvailable(); }
    void abort() override {}

protected:
    // Hands out the next piece and moves the offset on. A body of 1000 bytes read 400 at a time
    // gives 400, 400, 200 and then 0.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_body.size() - m_offset);
        std::memcpy(data, m_body.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

class CannedNetwork : public QNetworkAccessManager {
public:
    CannedNetwork(QByteArray body, qint64 announced) : m_body(std::move(body)), m_announced(announced) {}

protected:
    // Whatever the operation or address, the answer is a new canned reply, so nothing touches the
    // network and the address used in the test is never contacted. The manager is the reply's
    // parent and deletes it at the latest with itself.
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        return new CannedReply(request, m_body, m_announced, this);
    }

private:
    QByteArray m_body;
    qint64 m_announced;
};

} // namespace

TEST(HttpClientLength, aBodyOfAnotherLengthThanAnnouncedFailsEvenWithoutANetworkError)
{
    struct Case {
        const char *name;
        qsizetype size;
        qint64 announced;
        bool streamed;
        const char *error; // "" when the answer is taken
    } cases[] = {
        {"complete", 1000, 1000, false, ""},
        {"complete, streamed", 1000, 1000, true, ""},
        {"cut short", 100, 1000, false, "HttpException: The answer ended after 100 of the 1000 bytes announced"},
        {"cut short, streamed", 100, 1000, true,
         "HttpException: The answer ended after 100 of the 1000 bytes announced"},
        {"longer than announced", 1000, 100, true,
         "HttpException: The answer ended after 1000 of the 100 bytes announced"},
    };
    // The last row announces 100 bytes and delivers 1000: a surplus has to fail just like a
    // shortage, so the client must compare for equality.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture capture;
        HttpClient client(std::make_unique<CannedNetwork>(QByteArray(c.size, 'x'), c.announced), capture.log(),
                          QUrl(QStringLiteral("http://127.0.0.1:9")), 5s);
        RequestOptions options;
        options.kind = ResponseKind::Bytes;
        qint64 streamed = 0;
        if (c.streamed)
            options.onData = [&streamed](QByteArrayView piece, qint64) { streamed += piece.size(); };
        QString error;
        try {
            const HttpResponse response =
                test::waitFor(client.get(QUrl(QStringLiteral("http://127.0.0.1:9/book")), options));
            // The body comes either in the response or through onData, so the sum is the full size
            // in both modes: 1000 + 0 or 0 + 1000.
            EXPECT_EQ(response.bytes.size() + streamed, c.size);
        } catch (const std::exception &failure) {
            error = errorText(failure);
        }
        // The text stays empty when nothing was thrown, which is what the rows with "" expect.
        EXPECT_EQ(error, QString::fromLatin1(c.error));
    }
}

TEST(HttpLogMasking, aSecretIsMaskedInEveryFormAnAddressCanShowIt)
{
    const QString base = QStringLiteral("https://library.example/api/get-content/");
    // Each token but the last holds characters that look different once encoded, such as a slash,
    // a space, query separators or letters outside ASCII. "a+b=c&d;e", for one, becomes
    // "a%2Bb%3Dc%26d%3Be". The last token reads the same in both forms.
    const QString tokens[] = {QStringLiteral("rt/ab cd|ef"), QStringLiteral("a+b=c&d;e"), QStringLiteral("ünï/cøde ~x"),
                              QStringLiteral("plain-token_1")};
    for (const QString &token : tokens) {
        SCOPED_TRACE(token.toStdString());
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
        // How a caller may have put the token into the address: as it is, or encoded.
        const QUrl addresses[] = {QUrl(base + token), QUrl(base + encoded), QUrl(base + QStringLiteral("x?t=") + token),
                                  QUrl(base + QStringLiteral("x#") + token)};
        for (const QUrl &address : addresses) {
            SCOPED_TRACE(address.toString(QUrl::FullyEncoded).toStdString());
            test::LogCapture capture;
            HttpLog log(capture.log(), {token}, 60s);
            log.request(address, ResponseKind::Bytes, {});
            // A request and a failure both get the address, so the masking is checked on both ways
            // into the log.
            log.failure(address, QStringLiteral("failed"), std::nullopt);
            const QString all = capture.all();
            // Without this check, a log that left the address out altogether would pass the leak
            // checks below.
            EXPECT_TRUE(all.contains(QStringLiteral("***"))) << all.toStdString();
            // Besides the raw and the encoded token, this looks for the form QUrl itself gave it,
            // which may encode only some of the characters. The base is plain ASCII, so cutting
            // off its length leaves just the part that holds the token.
            for (const QString &leak : {token, encoded, address.toString(QUrl::FullyEncoded).mid(base.size()),
                                        QString::fromUtf8(QByteArray::fromPercentEncoding(encoded.toLatin1()))})
                EXPECT_FALSE(all.contains(leak)) << leak.toStdString();
            // The limit that applies is named, as a duration.
            EXPECT_TRUE(capture.lines().contains(QStringLiteral("receiveTimeout: 0:01:00.000000")));
        }
    }
}
