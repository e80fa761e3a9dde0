#pragma once

#include "core/base/debug_log.h"
#include "core/document/document_limits.h"
#include "core/document/document_messages.h"
#include "core/document/pdf_worker_launcher.h"
#include "core/store/book_store.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPolygonF>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace kovalin {

// One page wanted at a size in device pixels and a tint. The generation tells the wishes of one
// showing of the book from those of the one before.
struct RenderRequest {
    quint64 generation = 0;
    int page = 0;
    QSize pixels;
    PageTint tint = PageTint::Normal;

    bool operator==(const RenderRequest &) const = default;
};

// An open book as the reader sees it: every call into the PDF engine goes through here to a
// worker process of its own, one request at a time, and every answer comes back as a signal. A
// request over its time limit, or a crash of the worker, ends the worker; the part of the book it
// was working on is reported as one that cannot be shown, and a new worker opens the book again
// for the rest. Nothing here waits for the worker.
class DocumentService : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DocumentService)
public:
    // A worker started ahead by the launcher is taken when there is one.
    DocumentService(QString program, DebugLog &log, DocumentLimits limits = {},
                    std::shared_ptr<PdfWorkerLauncher> launcher = nullptr, QObject *parent = nullptr);
    // Ends the worker, busy or not, without waiting for it.
    ~DocumentService() override;

    // Opens the book; opened() or openFailed() follows.
    void open(ReadableBook book);
    // Lets go of the book and ends the worker without waiting for it.
    void close();
    // Starts a worker before there is a book for it, so that opening one does not wait for the
    // process to start.
    void startAhead();
    // The worker's process id, 0 without one: for diagnostics and the tests that end it.
    qint64 workerProcessId() const { return m_process ? m_process->processId() : 0; }
    int pageCount() const { return m_pageCount; }
    // The sizes of the first pages, in points, as far as they are read.
    const QList<QSizeF> &pageSizes() const { return m_sizes; }

    // Replaces the pages still waiting to be rendered, first wanted first.
    void requestRenders(QList<RenderRequest> wanted);
    // The text of a page and the boxes of its runs, once read; pageTextRead() tells when.
    void requestPageText(int page);
    const QList<QRectF> *textRuns(int page) const;
    // A page's text once read (by a search, or with its runs), while it fits the memory kept for
    // texts.
    const QString *text(int page) const;
    bool hasAllTexts() const { return m_pageCount > 0 && m_texts.size() == m_pageCount; }
    // The selection between two points of a page; replaces one still waiting.
    void requestSelection(int page, QPointF start, QPointF end);
    // The selection of a stretch of a page's text by its offsets; replaces one still waiting.
    void requestTextSelection(int page, int start, int length);
    // The boxes of a stretch of a page's text, apart from any selection (the sentence read
    // aloud); replaces one still waiting. stretchBounds() follows.
    void requestStretchBounds(int page, int start, int length);
    // The worker could not read the page's text within its limits: it is never asked again.
    bool isTextless(int page) const { return m_textless.contains(page); }
    // Read once, after the first page's image; outlineRead() or outlineBroken() follows.
    void requestOutline();
    // Searches the pages in that order, a slice at a time: pageSearched() for each, then
    // searchSliceDone() once the slice is over, both with the ticket returned. A newer search or
    // stopSearch() replaces it.
    quint64 search(const QString &text, QList<int> pages);
    void stopSearch();

    // Bounds of what the worker sends back, in case a part of the book asks for more.
    static constexpr int kMaxOutlineDepth = 64;
    static constexpr int kMaxOutlineEntries = 20000;
    // The page texts kept for searching again.
    static constexpr qint64 kMaxKeptTextBytes = qint64{64} << 20;

Q_SIGNALS:
    // The book is open, with the sizes of its first pages; the rest follow in pageSizesRead().
    void opened();
    // damaged: the file is not the one downloaded; otherwise the engine could not read the book.
    void openFailed(bool damaged);
    void pageSizesRead();
    void pageRendered(RenderRequest request, QImage image);
    // The page could not be shown: the worker failed it, ran over a limit on it, or crashed.
    void pageFailed(int page);
    void pageTextRead(int page);
    // The page's text could not be read within the worker's limits (isTextless() from now on).
    void pageTextFailed(int page);
    void selected(int page, QString text, QList<QPolygonF> bounds);
    void stretchBounds(int page, int start, int length, QList<QPolygonF> bounds);
    void outlineRead(QList<document::OutlineEntry> entries, bool truncated);
    void outlineBroken();
    void pageSearched(quint64 ticket, int page, QList<QList<QRectF>> hits);
    // failedPage: a page the worker could not search within the limits, or -1.
    void searchSliceDone(quint64 ticket, int failedPage);
    // A stretch of the book's file did not fit its tag while the worker read it.
    void damageFound();

private:
    struct InFlight;
    enum class Phase { Idle, Starting, Waiting, Opening, Ready };

    void startWorker();
    void sendNext();
    void send(const document::Request &request, std::chrono::milliseconds limit);
    void readReplies();
    void handle(const document::ReplyFrame &frame);
    void workerGone();
    void keepText(int page, const QString &text);
    void endWorker();

    QString m_program;
    DebugLog &m_log;
    DocumentLimits m_limits;
    std::shared_ptr<PdfWorkerLauncher> m_launcher;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<document::FrameReader> m_frames;
    QTimer m_deadline;
    Phase m_phase = Phase::Idle;
    std::optional<ReadableBook> m_book;
    int m_pageCount = 0;
    bool m_everOpened = false;
    bool m_damaged = false;
    int m_failedOpens = 0;
    // Changes with every open() and close(): what a signal's receiver did to the service shows
    // in it.
    quint64 m_session = 0;

    std::unique_ptr<InFlight> m_inFlight;
    QList<RenderRequest> m_renders;
    QList<int> m_textPages;
    // A drag's Select or the keyboard's SelectText.
    std::optional<document::Request> m_selection;
    std::optional<document::SelectText> m_stretch;
    bool m_outlineWanted = false;
    bool m_outlineDone = false;
    // A page has been rendered or given up: the outline may go.
    bool m_pageAnswered = false;
    // The view has asked for the pages it shows: the rest of the page sizes may be read.
    bool m_rendersAsked = false;
    QList<QSizeF> m_sizes;
    bool m_sizesDone = false;
    std::optional<document::Search> m_search;
    quint64 m_searchTicket = 0;
    quint64 m_lastTicket = 0;

    QSet<int> m_failedPages;
    QSet<int> m_textless;
    QHash<int, QList<QRectF>> m_runs;
    QHash<int, QString> m_texts;
    qint64 m_keptTextBytes = 0;
};

} // namespace kovalin
