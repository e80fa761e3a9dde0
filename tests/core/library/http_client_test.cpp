// The HTTP client against replies whose length and body each case sets.
#include "core/library/http_client.h"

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
    CannedReply(const QNetworkRequest &request, QByteArray body, qint64 announced, QObject *parent)
        : QNetworkReply(parent), m_body(std::move(body))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setRawHeader("Content-Type", "application/pdf");
        setHeader(QNetworkRequest::ContentLengthHeader, announced);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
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
            EXPECT_EQ(response.bytes.size() + streamed, c.size);
        } catch (const std::exception &failure) {
            error = errorText(failure);
        }
        EXPECT_EQ(error, QString::fromLatin1(c.error));
    }
}
