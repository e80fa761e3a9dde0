// The PDF worker as a process: it answers only its own requests, and the reader's service takes
// it through the ways a worker ends.
#include "core/document/document_messages.h"

#include "test_pdf.h"
#include "test_support.h"
#include "worker_book.h"

#include <QProcess>

#include <QSignalSpy>
#include <signal.h>

#include <gtest/gtest.h>

using namespace kovalin;
using namespace std::chrono_literals;

// Standard input stays open in each case, so a worker that ends has left because of the message
// and not because its input ran out.
TEST(PdfWorker, anythingButItsOwnRequestEndsItWithoutAnAnswer)
{
    const QByteArray valid = document::encode(document::PageText{0});
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Sizes are passed with the literals because these hold zero bytes, at which a plain string
    // would stop. Except for the oversized frame, the announced length matches the bytes sent, so
    // the worker has the whole message and must refuse its content.
    const Case cases[] = {
        {"an unknown kind", document::frameHeader(5) + QByteArray("\x42\0\0\0\0", 5)},
        {"a message with bytes to spare", document::frameHeader(valid.size() + 1) + valid + '!'},
        {"a list longer than its message",
         document::frameHeader(10) + QByteArray("\x06\0\0\0\0\xff\xff\xff\x7f\0", 10)},
        {"a frame larger than any request", QByteArray("\xff\xff\xff\xff", 4)},
        {"a tint that does not exist",
         document::frameHeader(14) + QByteArray("\x02\0\0\0\0\x01\0\0\0\x01\0\0\0\x09", 14)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess worker;
        worker.start(QStringLiteral(KOVALIN_PDF_WORKER_PATH), {});
        ASSERT_TRUE(worker.waitForStarted(10000));
        worker.write(c.bytes);
        ASSERT_TRUE(worker.waitForFinished(10000));
        // A crash would end the process too; a normal exit with code 2 shows that the worker
        // refused by itself.
        EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(worker.exitCode(), 2);
        EXPECT_TRUE(worker.readAllStandardOutput().isEmpty()) << "nothing on the channel";
    }
}

TEST(PdfWorker, aWorkerThatDiesIsReplacedAndTheBookReadsOn)
{
    QList<test::PdfPage> pages(3);
    for (int i = 0; i < 3; ++i)
        pages[i].lines = {QStringLiteral("Halaman %1").arg(i + 1)};
    test::WorkerBook book(test::pdf(pages));
    ASSERT_TRUE(book.waitUntilOpen());
    QSignalSpy rendered(&book.document, &DocumentService::pageRendered);
    // Whatever kills the worker between requests, a new one opens the book for the next.
    const qint64 first = book.document.workerProcessId();
    ASSERT_GT(first, 0);
    // SIGKILL cannot be caught, so the worker gets no chance to report its end.
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    // A different id says only that the old worker is gone; that the book is open again is proved
    // by the render below.
    ASSERT_TRUE(test::waitUntil([&] { return book.document.workerProcessId() != first; }, 30s));
    book.document.requestRenders({RenderRequest{0, 1, QSize(60, 80), PageTint::Normal}});
    ASSERT_TRUE(test::waitUntil([&] { return !rendered.isEmpty(); }, 30s));
    EXPECT_EQ(rendered.first()[0].value<RenderRequest>().page, 1);
}

TEST(PdfWorker, theWorkerStartedAheadOpensTheNextBookUnlessItHasEnded)
{
    const QString program = QStringLiteral(KOVALIN_PDF_WORKER_PATH);
    const DocumentLimits limits = test::unhurriedLimits();
    const auto launcher = std::make_shared<PdfWorkerLauncher>();
    // One launcher serves both rounds, so the second also shows that it can start a worker after
    // giving one away.
    for (const bool endedMeanwhile : {false, true}) {
        SCOPED_TRACE(endedMeanwhile ? "ended while waiting" : "waiting");
        launcher->startAhead(program, limits);
        const qint64 ahead = launcher->processId();
        ASSERT_GT(ahead, 0);
        if (endedMeanwhile) {
            ASSERT_EQ(::kill(pid_t(ahead), SIGKILL), 0);
            // Wait until the launcher has noticed the death, or the book might be handed a process
            // that no longer runs.
            ASSERT_TRUE(test::waitUntil([&] { return launcher->processId() == 0; }, 30s));
        }
        test::WorkerBook book(test::pdf({test::PdfPage{}}), limits, launcher);
        ASSERT_TRUE(book.waitUntilOpen());
        // The ids must be equal in the first round and differ in the second, where the book needs
        // another worker.
        EXPECT_EQ(book.document.workerProcessId() == ahead, !endedMeanwhile);
        EXPECT_EQ(launcher->processId(), 0) << "a worker waits for one book only";
    }
}
