// Books made to hurt a PDF engine, stored as downloads and read in the viewer as a reader would:
// paging to the end, a click and a drag on the page, a search, the outline. Whatever the engine
// does with them happens in the worker: the viewer goes on answering, says what it could not
// show, and lets go of the book at once. The limits are short here so that a runaway ends soon;
// the figures (the UI thread's longest silence, leaving, memory) are printed for scripts/bench's
// own rows, not asserted.
#include "core/store/book_cipher.h"
#include "core/store/storage_layout.h"
#include "ui/offline/book_viewer_page.h"
#include "ui/texts.h"
#include "ui/viewer/book_reader.h"

#include "hostile_pdf.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

qint64 residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// What the viewer must say of the book once the reader has tried everything.
// An outline of 100,000 entries is only slow: over the limit here, read on a fast enough machine.
enum class Outcome { Reads, PageNotShown, OutlineBroken, SlowOutline, Unopenable };

struct Case {
    const char *name;
    std::function<QByteArray()> make;
    Outcome outcome;
    // The picture of the viewer saying what it could not show, for scripts/screenshots.
    const char *picture = nullptr;
};

void picture(QWidget *window, const char *name)
{
    const QString folder = qEnvironmentVariable("KOVALIN_E2E_SCREENSHOTS");
    if (!folder.isEmpty() && name) {
        EXPECT_TRUE(window->grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    }
}

// The UI thread's longest silence, as a 10 ms timer hears it.
struct Silence {
    Silence()
    {
        since.start();
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [this] {
            longestMs = std::max(longestMs, since.elapsed());
            since.restart();
        });
        ticker.start();
    }
    QTimer ticker;
    QElapsedTimer since;
    qint64 longestMs = 0;
};

void send(QWidget *to, QEvent::Type type, int key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

void mouse(QWidget *viewport, QEvent::Type type, QPointF at)
{
    QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

TEST(HostileBooks, theViewerAnswersSaysWhatItCannotShowAndLetsGoAtOnce)
{
    const Case cases[] = {
        {"an outline that loops", [] { return test::loopingOutlinePdf(); }, Outcome::OutlineBroken,
         "viewer-outline-broken"},
        {"an outline 100,000 levels deep", [] { return test::deepOutlinePdf(); }, Outcome::OutlineBroken},
        {"100,000 outline entries", [] { return test::wideOutlinePdf(); }, Outcome::SlowOutline},
        {"a page of 1,000,000 glyphs", [] { return test::manyGlyphsPdf(); }, Outcome::Reads},
        {"a page of dashed lines", [] { return test::dashedLinesPdf(); }, Outcome::PageNotShown,
         "viewer-page-not-shown"},
        {"100,000 nested forms", [] { return test::nestedFormsPdf(); }, Outcome::PageNotShown},
        {"1,000,000 pages", [] { return test::manyPagesPdf(); }, Outcome::Reads},
        {"a broken cross-reference table", [] { return test::brokenXrefPdf(qint64(64) << 20, 64); }, Outcome::Reads},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TestEnvironment env;
        // Far beyond what an ordinary page takes, far short of what these books make the engine do.
        env->pdfWorkerLimits.render = 3000ms;
        env->pdfWorkerLimits.outline = 1500ms;
        env->pdfWorkerLimits.text = 1500ms;
        env->pdfWorkerLimits.select = 1500ms;
        env->pdfWorkerLimits.search = 1500ms;
        const QString code = QStringLiteral("BK-HOSTILE");
        const BookKey key = BookKey::generate();
        {
            QFile file(storage::bookFile(storage::ensureDirectory(env->paths), code));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(encryptBook(c.make(), key.key, key.iv));
        }
        test::waitFor(env->secretStore->write(storage::keyEntry(code), QString::fromLatin1(key.key.toBase64())));
        test::waitFor(env->secretStore->write(storage::ivEntry(code), QString::fromLatin1(key.iv.toBase64())));

        const qint64 residentBefore = residentKib();
        qint64 residentMost = residentBefore;
        Silence silence;
        QWidget window;
        window.resize(900, 700);
        window.show();
        BorrowItem item;
        item.contentCode = code;
        item.title = QString::fromLatin1(c.name);
        auto *page = new BookViewerPage(env.env(), item, &window);
        page->resize(window.size());
        page->show();
        const auto keep = [&](const std::function<bool()> &condition) {
            return test::waitUntil(
                [&] {
                    residentMost = std::max(residentMost, residentKib());
                    return condition();
                },
                60s);
        };
        ASSERT_TRUE(keep([&] { return page->bodyState() != BookViewerPage::Body::Loading; }));
        if (c.outcome == Outcome::Unopenable) {
            EXPECT_EQ(page->bodyState(), BookViewerPage::Body::Error);
        } else {
            ASSERT_EQ(page->bodyState(), BookViewerPage::Body::Reader) << page->errorText().toStdString();
            BookReader *reader = page->reader();
            PdfPageView *view = page->view();
            QWidget *viewport = view->viewport();
            // Page 1 is shown, or said to be beyond showing.
            EXPECT_TRUE(keep([&] { return view->keptPixels() > 0 || view->isPageFailed(0); }));
            EXPECT_EQ(view->isPageFailed(0), c.outcome == Outcome::PageNotShown);
            // A click and a drag over the page's text, then the end and back.
            const QPointF from = view->pageRect(0).topLeft() + QPointF(80, 80);
            mouse(viewport, QEvent::MouseButtonPress, from);
            mouse(viewport, QEvent::MouseMove, from + QPointF(200, 40));
            mouse(viewport, QEvent::MouseButtonRelease, from + QPointF(200, 40));
            send(view, QEvent::KeyPress, Qt::Key_End);
            send(view, QEvent::KeyPress, Qt::Key_Home);
            // A search of two letters, which a page of a million glyphs holds everywhere: searched
            // to its end in a book of one page, stopped by Escape in a long one.
            reader->searchField()->setText(QStringLiteral("ab"));
            if (page->view()->pageCount() == 1) {
                EXPECT_TRUE(keep([&] { return !reader->isSearching(); }));
            } else {
                send(reader->searchField(), QEvent::KeyPress, Qt::Key_Escape);
                EXPECT_FALSE(reader->isSearching());
            }
            EXPECT_TRUE(keep([&] { return reader->isOutlineRead(); }));
            if (c.outcome != Outcome::SlowOutline) {
                EXPECT_EQ(reader->isOutlineBroken(), c.outcome == Outcome::OutlineBroken);
            }
            if (reader->isOutlineBroken()) {
                send(view, QEvent::KeyPress, Qt::Key_F4);
                const QModelIndex first = reader->outlinePanel()->model()->index(0, 0);
                EXPECT_EQ(first.data().toString(), texts::outlineBroken());
            }
            picture(&window, c.picture);
        }
        // Leaving the book: nothing of the engine is waited for.
        QElapsedTimer leaving;
        leaving.start();
        delete page;
        const qint64 leftMs = leaving.elapsed();
        EXPECT_LT(leftMs, 2000) << "ms to leave the book";
        std::cout << "[ figures  ] " << c.name << ": longest UI silence " << silence.longestMs << " ms, left in "
                  << leftMs << " ms, resident memory added at most " << (residentMost - residentBefore) / 1024
                  << " MiB\n";
    }
}
