/*
 * Turns the wishes for parts of one book into requests to a worker process, one in flight at a
 * time, and its replies into signals. A wish waits in a queue or a one-place slot until sendNext()
 * picks the most urgent; send() frames it and starts the deadline, readReplies() unpacks the
 * answer, handle() checks it against the request and then calls sendNext() again. When the worker
 * is lost, endWorker() must run before workerGone(), which reads the request still in flight to
 * know what to give up and then starts another worker. The waiting wishes outlive that change of
 * worker. Receivers of a signal may call back into the service, so the state is settled before a
 * signal goes out and the session number is compared after it.
 */
#include "ui/viewer/document_service.h"

#include "ui/log_categories.h"

#include <QFileInfo>

namespace kovalin {

namespace {

using namespace std::chrono_literals;

// Page sizes read before a book is first shown, then in slices behind everything else.
constexpr int kFirstSizes = 32;
// The most sizes asked for in one request. A book of 10,000 pages has 32 sizes when it is shown,
// then 4,128, then 8,224, then all of them, if the worker answers in full; other requests get
// their turn in between.
constexpr int kSizesPerRequest = 4096;
// Travels with every search request. Between two slices the requests that come before a search in
// sendNext() can go out.
constexpr int kSearchSliceMs = 30;
// The run boxes kept for clicks and drags: those of the pages being read.
constexpr qsizetype kKeptRunPages = 64;
// A worker that cannot even open the book after this many starts will not.
constexpr int kMostOpenings = 2;

} // namespace

// Lives from send() until the reply that ends the request, or until the worker is lost. The fields
// after the request are filled in by sendNext() once send() has made the object; they come back
// with the answer or tell workerGone() what failed.
struct DocumentService::InFlight {
    document::Request request;
    quint64 generation = 0;
    quint64 ticket = 0;
    // The search's pages not answered yet.
    QList<int> pages;
    // A SelectText asked for a stretch's boxes, not for a selection.
    bool stretch = false;
};

DocumentService::DocumentService(QString program, DebugLog &log, DocumentLimits limits,
                                 std::shared_ptr<PdfWorkerLauncher> launcher, QObject *parent)
    : QObject(parent), m_program(std::move(program)), m_log(log), m_limits(limits), m_launcher(std::move(launcher))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_log.write(lcUiViewer(), QStringLiteral("The PDF worker ran over its time limit: ending it"));
        // endWorker() leaves m_inFlight alone, so workerGone() still finds the request that took
        // too long.
        endWorker();
        workerGone();
    });
}

DocumentService::~DocumentService()
{
    // Hands the running worker over to this object as a child, which is why the loop below finds
    // it together with those ended earlier.
    endWorker();
    // Killed workers are gone within a moment; they are reaped here rather than left to warn.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        // Without connections left, the exit seen by waitForFinished() calls nothing; the
        // processes are then deleted as children. Each wait lasts 100 ms at most.
        process->disconnect();
        process->waitForFinished(100);
    }
}

// Leaves the phase, the book and the request in flight to the caller, and may be called when there
// is no worker. Dropping m_frames also stops the loop in readReplies() if this is called from
// inside a reply.
void DocumentService::endWorker()
{
    m_deadline.stop();
    m_frames.reset();
    if (!m_process)
        return;
    QProcess *process = m_process.release();
    // Comes before the kill, so that the exit of a worker ended on purpose is not taken for a
    // crash and answered with a new one.
    process->disconnect(this);
    // Killed, it ends at once whatever the engine was doing; it goes once its exit is seen, or
    // with this service, so that nothing waits for it here (its own signal may be calling).
    process->kill();
    process->setParent(this);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

// The new session number stops a handle() further up the call stack. Sizes and texts stay in
// memory until the next open(), but a page count of 0 makes hasAllTexts() false.
void DocumentService::close()
{
    endWorker();
    m_book.reset();
    m_phase = Phase::Idle;
    m_inFlight.reset();
    m_pageCount = 0;
    ++m_session;
}

void DocumentService::open(ReadableBook book)
{
    // A worker started ahead and still without a book takes this one; any other is ended.
    const bool spare = m_process && !m_inFlight && !m_book && (m_phase == Phase::Starting || m_phase == Phase::Waiting);
    if (!spare)
        endWorker();
    // Raised for a spare worker too: the session stands for the book, not for the process.
    ++m_session;
    m_book = std::move(book);
    m_pageCount = 0;
    m_renders.clear();
    m_textPages.clear();
    m_selection.reset();
    m_stretch.reset();
    m_search.reset();
    m_outlineWanted = false;
    m_outlineDone = false;
    m_pageAnswered = false;
    m_rendersAsked = false;
    m_damaged = false;
    m_failedPages.clear();
    m_textless.clear();
    m_runs.clear();
    m_texts.clear();
    m_keptTextBytes = 0;
    m_sizes.clear();
    m_sizesDone = false;
    m_everOpened = false;
    m_failedOpens = 0;
    // A spare that is still starting needs nothing here: its started handler finds m_book set and
    // goes on to Opening by itself.
    if (!spare) {
        startWorker();
    } else if (m_phase == Phase::Waiting) {
        m_phase = Phase::Opening;
        sendNext();
    }
}

void DocumentService::startAhead()
{
    if (!m_process && !m_book)
        startWorker();
}

// Expects m_process to be empty: replacing a live process here would run QProcess's destructor,
// which waits for the exit. The waiting requests are not touched, so they go out once the new
// worker has the book.
void DocumentService::startWorker()
{
    m_inFlight.reset();
    m_phase = Phase::Starting;
    m_frames = std::make_unique<document::FrameReader>(document::kMaxReplyBytes);
    m_process = m_launcher ? m_launcher->take(m_program, m_limits) : nullptr;
    const bool startedAhead = m_process != nullptr;
    if (!startedAhead)
        m_process = makePdfWorker(m_program, m_limits);
    // Looks at m_book when the process is up, not when it was launched, because a book may have
    // arrived in between.
    const auto started = [this] {
        m_phase = m_book ? Phase::Opening : Phase::Waiting;
        sendNext();
    };
    connect(m_process.get(), &QProcess::started, this, started);
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &DocumentService::readReplies);
    connect(m_process.get(), &QProcess::finished, this, [this] {
        m_log.write(lcUiViewer(), QStringLiteral("The PDF worker ended"));
        endWorker();
        workerGone();
    });
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A crash also emits finished(), which is handled above; acting on it here as well would
        // count one loss twice. A process that failed to start emits no finished().
        if (error != QProcess::FailedToStart)
            return;
        m_log.write(lcUiViewer(),
                    QStringLiteral("The PDF worker could not be started: ") + QFileInfo(m_program).fileName());
        endWorker();
        m_phase = Phase::Idle;
        // A spare that cannot start is only logged, since nobody has asked for a book yet.
        if (m_book)
            Q_EMIT openFailed(false);
    });
    // A worker taken from the launcher may have emitted started() before the connection above was
    // made, so the handler is called directly if it already runs. If it is still starting, the
    // signal will come.
    if (!startedAhead)
        m_process->start(QIODevice::ReadWrite);
    else if (m_process->state() == QProcess::Running)
        started();
}

void DocumentService::requestRenders(QList<RenderRequest> wanted)
{
    // A page that failed once is not tried again until open() clears the set; it could cost
    // another worker.
    wanted.removeIf([this](const RenderRequest &request) { return m_failedPages.contains(request.page); });
    // The page being rendered now is not queued a second time. The generation is not compared, so
    // its answer carries the one it was first asked with.
    if (m_inFlight) {
        if (const auto *busy = std::get_if<document::Render>(&m_inFlight->request))
            wanted.removeIf([busy](const RenderRequest &request) {
                return request.page == busy->page && request.pixels == busy->pixels && request.tint == busy->tint;
            });
    }
    m_renders = std::move(wanted);
    // Set even when the list ends up empty: the view has had its say, and the remaining page sizes
    // may follow.
    m_rendersAsked = true;
    sendNext();
}

void DocumentService::requestPageText(int page)
{
    // A page read earlier may have to be asked for again, because handle() empties m_runs when it
    // is full.
    if (m_runs.contains(page) || m_textless.contains(page) || m_textPages.contains(page))
        return;
    m_textPages.append(page);
    sendNext();
}

// The pointer leads into m_runs and holds only until the next page text arrives or a book is
// opened; use it before returning to the event loop.
const QList<QRectF> *DocumentService::textRuns(int page) const
{
    const auto found = m_runs.constFind(page);
    return found == m_runs.cend() ? nullptr : &*found;
}

// Holds no longer than the pointer from textRuns(). nullptr means not read or not kept, whereas a
// page without text gives a pointer to an empty string.
const QString *DocumentService::text(int page) const
{
    const auto found = m_texts.constFind(page);
    return found == m_texts.cend() ? nullptr : &*found;
}

// There is one place for a waiting selection. If a drag passes points A, B and C while the worker
// is busy with A, only C is sent next. On a textless page no signal follows.
void DocumentService::requestSelection(int page, QPointF start, QPointF end)
{
    if (m_textless.contains(page))
        return;
    m_selection = document::Select{page, start, end};
    sendNext();
}

void DocumentService::requestTextSelection(int page, int start, int length)
{
    if (m_textless.contains(page))
        return;
    m_selection = document::SelectText{page, start, length};
    sendNext();
}

void DocumentService::requestStretchBounds(int page, int start, int length)
{
    if (m_textless.contains(page))
        return;
    m_stretch = document::SelectText{page, start, length};
    sendNext();
}

void DocumentService::requestOutline()
{
    if (m_outlineDone || m_outlineWanted)
        return;
    m_outlineWanted = true;
    sendNext();
}

quint64 DocumentService::search(const QString &text, QList<int> pages)
{
    // Tickets start at 1 and are not reset with the book, so a late answer cannot match a newer
    // search. An empty text or page list still gets a ticket, but no signal follows for it.
    m_searchTicket = ++m_lastTicket;
    m_search.reset();
    if (!pages.isEmpty() && !text.isEmpty()) {
        // Asks the worker to send the page texts along only while some are missing and there is
        // room for them.
        const bool keepTexts = !hasAllTexts() && m_keptTextBytes < kMaxKeptTextBytes;
        m_search = document::Search{text, std::move(pages), kSearchSliceMs, keepTexts};
        sendNext();
    }
    return m_searchTicket;
}

void DocumentService::stopSearch()
{
    m_search.reset();
    // No search has ticket 0. A slice already with the worker runs to its end, and its hits are
    // dropped in handle().
    m_searchTicket = 0;
}

// Can be called after any change: it does nothing while a request is in flight or no worker is
// ready, and handle() calls it again after the answer.
void DocumentService::sendNext()
{
    if (m_inFlight || !m_process || m_phase == Phase::Starting || m_phase == Phase::Idle || m_phase == Phase::Waiting)
        return;
    // Opening comes before all waiting requests, also after a worker was replaced, since a new
    // process knows nothing of the book.
    if (m_phase == Phase::Opening) {
        const ReadableBook &book = *m_book;
        send(document::Open{book.file, book.key.key, book.key.iv, book.index ? book.index->serialise() : QByteArray()},
             m_limits.open);
        return;
    }
    // What the reader looks at first: the page under a drag, the pages in view, then what
    // clicks need, then what can wait.
    if (m_selection) {
        // The slot is emptied before sending, so a selection that costs the worker its life is not
        // sent to the next one.
        const document::Request select = *std::exchange(m_selection, std::nullopt);
        send(select, m_limits.select);
    } else if (m_stretch) {
        send(*std::exchange(m_stretch, std::nullopt), m_limits.select);
        // Has to follow send(), which replaces m_inFlight; the same goes for the generation and
        // the ticket below.
        m_inFlight->stretch = true;
    } else if (!m_renders.isEmpty()) {
        const RenderRequest render = m_renders.takeFirst();
        send(document::Render{render.page, render.pixels, render.tint}, m_limits.render);
        m_inFlight->generation = render.generation;
    } else if (!m_textPages.isEmpty()) {
        send(document::PageText{m_textPages.takeFirst()}, m_limits.text);
    } else if (m_outlineWanted && m_pageAnswered) {
        // Once, behind the first page (an outline that loops holds the worker to its limit), and
        // before a search: a long book's search would hold it back for minutes.
        m_outlineWanted = false;
        send(document::Outline{kMaxOutlineDepth, kMaxOutlineEntries}, m_limits.outline);
    } else if (m_search) {
        const document::Search search = *std::exchange(m_search, std::nullopt);
        send(search, m_limits.search);
        m_inFlight->ticket = m_searchTicket;
        m_inFlight->pages = search.pages;
    } else if (!m_sizesDone && m_sizes.size() < m_pageCount && m_rendersAsked) {
        // Only once the view has asked for its first pages: they must not wait behind these.
        send(document::PageSizes{int(m_sizes.size()), kSizesPerRequest}, m_limits.pageSizes);
    }
}

// Needs a worker and no request in flight. QProcess buffers the writes, so the time limit also
// covers the delivery to the worker.
void DocumentService::send(const document::Request &request, std::chrono::milliseconds limit)
{
    const QByteArray message = document::encode(request);
    m_inFlight = std::make_unique<InFlight>();
    m_inFlight->request = request;
    m_process->write(document::frameHeader(message.size()));
    m_process->write(message);
    m_deadline.start(limit);
}

void DocumentService::readReplies()
{
    if (!m_process || !m_frames)
        return;
    m_frames->append(m_process->readAllStandardOutput());
    // One read may bring part of a reply or several. Both pointers are tested each time round
    // because handle(), or a receiver of its signals, may have ended the worker.
    while (m_process && m_frames) {
        std::optional<QByteArray> message = m_frames->next();
        if (!message)
            break;
        const std::optional<document::ReplyFrame> frame = document::decodeReply(std::move(*message));
        // A reply with no request in flight counts as a broken protocol, just like one that cannot
        // be decoded.
        if (!frame || !m_inFlight) {
            m_log.write(lcUiViewer(), QStringLiteral("The PDF worker said what was not asked of it: ending it"));
            endWorker();
            workerGone();
            return;
        }
        handle(*frame);
    }
    if (m_frames && m_frames->isBroken()) {
        endWorker();
        workerGone();
    }
}

void DocumentService::keepText(int page, const QString &text)
{
    // The limit is tested before adding, so the total may pass it by one page's text. At two bytes
    // a character, 64 MiB hold about 33.5 million characters. A page already kept is not counted
    // twice.
    if (m_texts.contains(page) || m_keptTextBytes >= kMaxKeptTextBytes)
        return;
    m_texts.insert(page, text);
    m_keptTextBytes += text.size() * qint64(sizeof(QChar));
}

void DocumentService::handle(const document::ReplyFrame &frame)
{
    // Every signal's receiver may close or reopen the book: after each, nothing more is done
    // for a session that is over.
    const quint64 session = m_session;
    const auto over = [this, session] { return session != m_session; };
    // Copied because finish() destroys m_inFlight, and finish() runs before the signals so that a
    // receiver's new request can go out at once.
    const document::Request asked = m_inFlight->request;
    const quint64 generation = m_inFlight->generation;
    const quint64 ticket = m_inFlight->ticket;
    const auto finish = [this] {
        m_deadline.stop();
        m_inFlight.reset();
    };
    if (const auto *openedReply = std::get_if<document::Opened>(&frame.reply);
        openedReply && std::holds_alternative<document::Open>(asked)) {
        finish();
        if (openedReply->pageCount <= 0 || frame.damaged) {
            endWorker();
            m_phase = Phase::Idle;
            Q_EMIT openFailed(frame.damaged);
            return;
        }
        m_phase = Phase::Ready;
        // A replacement worker has the book open again: page count and sizes are known, so the
        // waiting requests simply go on and opened() is not repeated.
        if (m_everOpened) {
            sendNext();
            return;
        }
        m_pageCount = openedReply->pageCount;
        // opened() waits for this answer, so that the view has sizes to lay out its first pages.
        send(document::PageSizes{0, kFirstSizes}, m_limits.pageSizes);
        return;
    }
    // Damage is told before anything read from the damaged file is shown.
    if (frame.damaged && !m_damaged) {
        m_damaged = true;
        Q_EMIT damageFound();
        if (over())
            return;
    }
    if (const auto *sizes = std::get_if<document::PageSizesRead>(&frame.reply);
        sizes && std::holds_alternative<document::PageSizes>(asked)) {
        finish();
        // Sizes beyond the page count are cut off: with 40 pages and 32 read, 8 more are taken at
        // most.
        const qsizetype room = m_pageCount - m_sizes.size();
        m_sizes.append(sizes->sizes.mid(0, room));
        // A worker that reads nothing more will not.
        m_sizesDone = m_sizes.size() >= m_pageCount || sizes->sizes.isEmpty();
        if (!m_everOpened) {
            // Set before the signal: a receiver that opens another book clears the flag, and
            // setting it afterwards would mark that book as opened.
            m_everOpened = true;
            Q_EMIT opened();
        } else {
            Q_EMIT pageSizesRead();
        }
    } else if (const auto *rendered = std::get_if<document::Rendered>(&frame.reply);
               rendered && std::holds_alternative<document::Render>(asked)) {
        const document::Render render = std::get<document::Render>(asked);
        finish();
        m_pageAnswered = true;
        if (rendered->image.isEmpty() || rendered->pixels != render.pixels) {
            m_failedPages.insert(render.page);
            Q_EMIT pageFailed(render.page);
        } else {
            // The image keeps the reply's bytes alive instead of copying them.
            auto *bytes = new QByteArray(rendered->image);
            // Four bytes a pixel without padding between rows: 800 pixels across make a row of
            // 3,200 bytes. QImage calls the function below when its last copy is gone, and that
            // frees the array.
            QImage image(
                reinterpret_cast<const uchar *>(bytes->constData()), render.pixels.width(), render.pixels.height(),
                qsizetype(render.pixels.width()) * 4, QImage::Format_RGB32,
                [](void *data) { delete static_cast<QByteArray *>(data); }, bytes);
            Q_EMIT pageRendered(RenderRequest{generation, render.page, render.pixels, render.tint}, image);
        }
    } else if (const auto *text = std::get_if<document::PageTextRead>(&frame.reply);
               text && std::holds_alternative<document::PageText>(asked)) {
        const int page = std::get<document::PageText>(asked).page;
        finish();
        // The whole store is emptied rather than its oldest page: reading a page when 64 are held
        // leaves just that one.
        if (m_runs.size() >= kKeptRunPages)
            m_runs.clear();
        m_runs.insert(page, text->runs);
        // Kept with the searches' texts: a screen reader and the keyboard's selection read it.
        keepText(page, text->text);
        Q_EMIT pageTextRead(page);
    } else if (const auto *selection = std::get_if<document::Selected>(&frame.reply);
               selection
               && (std::holds_alternative<document::Select>(asked)
                   || std::holds_alternative<document::SelectText>(asked))) {
        const int page = std::holds_alternative<document::Select>(asked) ? std::get<document::Select>(asked).page
                                                                         : std::get<document::SelectText>(asked).page;
        // Read before finish(), which destroys the object holding it.
        const bool stretch = m_inFlight->stretch;
        finish();
        QList<QPolygonF> bounds;
        for (const QList<QPointF> &points : selection->bounds)
            bounds.append(QPolygonF(points));
        if (stretch) {
            // Only a SelectText is ever marked as a stretch, so this get cannot throw. The offsets
            // are passed back so that the receiver can tell which stretch the boxes belong to.
            const auto &stretchAsked = std::get<document::SelectText>(asked);
            Q_EMIT stretchBounds(page, stretchAsked.start, stretchAsked.length, bounds);
        } else {
            Q_EMIT selected(page, selection->text, bounds);
        }
    } else if (const auto *outline = std::get_if<document::OutlineRead>(&frame.reply);
               outline && std::holds_alternative<document::Outline>(asked)) {
        finish();
        m_outlineDone = true;
        Q_EMIT outlineRead(outline->entries, outline->truncated);
    } else if (const auto *searched = std::get_if<document::PageSearched>(&frame.reply);
               searched && std::holds_alternative<document::Search>(asked)) {
        const int page = searched->page;
        // Keeps the first unanswered page at the head of the list. If pages 5, 6 and 7 were asked
        // for and the worker is lost after answering 5, workerGone() gives up page 6.
        if (!m_inFlight->pages.isEmpty() && m_inFlight->pages.first() == page)
            m_inFlight->pages.removeFirst();
        // Kept even if the search has been replaced, since the text is of use to the next one.
        if (searched->text)
            keepText(page, *searched->text);
        if (searched->last)
            finish();
        else
            m_deadline.start(m_limits.search); // the next page has a time limit of its own
        // The worker's answers to a search that was replaced are read and dropped.
        if (ticket == m_searchTicket)
            Q_EMIT pageSearched(ticket, page, searched->hits);
        // Both tests are made again because the receiver of pageSearched() may have closed the
        // book or started another search.
        if (!over() && searched->last && ticket == m_searchTicket)
            Q_EMIT searchSliceDone(ticket, -1);
    } else {
        m_log.write(lcUiViewer(),
                    QStringLiteral("The PDF worker answered another request than the one asked: ending it"));
        // m_inFlight is still set here, so the part that was asked for is given up as if the
        // worker had crashed on it.
        endWorker();
        workerGone();
        return;
    }
    if (!over())
        sendNext();
}

void DocumentService::workerGone()
{
    // What the worker was doing is what it could not do: that part of the book is given up and
    // the rest goes on in a new worker.
    std::unique_ptr<InFlight> lost = std::move(m_inFlight);
    // A lost spare is not replaced here; the next startAhead() or open() starts one.
    if (!m_book)
        return;
    const quint64 session = m_session;
    // There is no worker while these signals go out, so requests made by their receivers wait
    // until the new one has opened the book.
    if (lost) {
        std::visit(
            [this, &lost](const auto &request) {
                using T = std::decay_t<decltype(request)>;
                if constexpr (std::is_same_v<T, document::Open>) {
                    ++m_failedOpens;
                } else if constexpr (std::is_same_v<T, document::Render>) {
                    // A failed first page counts as answered too, otherwise the outline would wait
                    // for an image that may never come.
                    m_pageAnswered = true;
                    m_failedPages.insert(request.page);
                    Q_EMIT pageFailed(request.page);
                } else if constexpr (std::is_same_v<T, document::PageText>) {
                    m_textless.insert(request.page);
                    Q_EMIT pageTextFailed(request.page);
                } else if constexpr (std::is_same_v<T, document::Select> || std::is_same_v<T, document::SelectText>) {
                    // The page gives no more selections, and no signal tells of it.
                    m_textless.insert(request.page);
                } else if constexpr (std::is_same_v<T, document::Outline>) {
                    m_outlineDone = true;
                    Q_EMIT outlineBroken();
                } else if constexpr (std::is_same_v<T, document::PageSizes>) {
                    // The pages not read keep the size of the last one read.
                    m_sizesDone = true;
                    // Until opened() has gone out, reading the first sizes is part of opening the
                    // book, so losing the worker here counts as a failed opening.
                    if (!m_everOpened)
                        ++m_failedOpens;
                } else if constexpr (std::is_same_v<T, document::Search>) {
                    // The pages behind the failed one are not queued again here; the receiver of
                    // searchSliceDone() has to ask for them in a new search.
                    const int failed = lost->pages.isEmpty() ? -1 : lost->pages.first();
                    if (failed >= 0)
                        m_textless.insert(failed);
                    if (lost->ticket == m_searchTicket)
                        Q_EMIT searchSliceDone(lost->ticket, failed);
                }
            },
            lost->request);
    }
    if (session != m_session)
        return;
    // A book that was never shown fails at its first loss. One that was shown survives one failed
    // reopening and is given up at the second; the count runs for as long as the book is open and
    // is not cleared by a success in between.
    if (m_failedOpens >= kMostOpenings || (!m_everOpened && m_failedOpens > 0)) {
        m_phase = Phase::Idle;
        m_book.reset();
        Q_EMIT openFailed(false);
        return;
    }
    startWorker();
}

} // namespace kovalin
