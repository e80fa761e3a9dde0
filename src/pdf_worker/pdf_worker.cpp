/*
 * Answers requests about one open PDF, which the engine reads through a device that stays owned
 * here. An Open request has to succeed first: without a book, page requests get empty replies
 * rather than errors. Most requests yield one reply, returned by a method and sent by handle
 * together with the damage flag; a search sends its own, page by page. A rendered image is lent to
 * its reply, not copied, and lasts only until the next request.
 */
#include "pdf_worker/pdf_worker.h"

#include "core/base/error.h"
#include "core/store/book_read_device.h"
#include "core/store/book_store.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPdfBookmarkModel>
#include <QPdfSelection>

namespace kovalin {

namespace {

// As the reader's view bounds a page's image.
constexpr qint64 kMaxPagePixels = qint64{64} * 1024 * 1024;
// In UTF-16 units; keeps a book with huge outline titles from swelling the reply.
constexpr qsizetype kMaxTitleLength = 500;

} // namespace

PdfWorker::PdfWorker() = default;

PdfWorker::~PdfWorker()
{
    // The document reads through a bare pointer to m_device, so it lets go while the device still
    // exists.
    m_document.close();
}

void PdfWorker::handle(const document::Request &request, const Send &send)
{
    // Frees the pixels that the previous Rendered reply pointed to, so `send` must be done with a
    // reply's image before the next call.
    m_image = QImage();
    if (const auto *searching = std::get_if<document::Search>(&request)) {
        search(*searching, send);
        return;
    }
    const document::Reply reply = std::visit(
        [this](const auto &message) -> document::Reply {
            using T = std::decay_t<decltype(message)>;
            // Resolved at compile time for each request type. Select and SelectText share a branch
            // because overloading picks the right select.
            if constexpr (std::is_same_v<T, document::Open>)
                return open(message);
            else if constexpr (std::is_same_v<T, document::PageSizes>)
                return pageSizes(message);
            else if constexpr (std::is_same_v<T, document::Render>)
                return render(message);
            else if constexpr (std::is_same_v<T, document::PageText>)
                return pageText(message);
            else if constexpr (std::is_same_v<T, document::Select> || std::is_same_v<T, document::SelectText>)
                return select(message);
            else if constexpr (std::is_same_v<T, document::Outline>)
                return outline(message);
            else
                return document::Opened{};
        },
        request);
    // The flag is read after the answer is made, so damage met while producing this very reply is
    // already reported with it.
    send({reply, isDamaged()});
}

bool PdfWorker::hasPage(int page) const
{
    return m_device && page >= 0 && page < m_document.pageCount();
}

bool PdfWorker::isDamaged() const
{
    // The cast gives null both when no device is open and when the device is of another type;
    // either counts as undamaged.
    const auto *reader = qobject_cast<const BookReadDevice *>(m_device.get());
    return reader && reader->isDamaged();
}

document::Reply PdfWorker::open(const document::Open &request)
{
    // The order matters: the document must stop using the old device before that is destroyed. The
    // previous book is gone from here on, even if this request fails.
    m_document.close();
    m_device.reset();
    ReadableBook book{request.file, {request.key, request.iv}, std::nullopt};
    // An empty index is accepted and leaves book.index unset; only an index that was sent but does
    // not fit refuses the book.
    if (!request.index.isEmpty()) {
        book.index = BookIndex::deserialise(request.index, QFileInfo(request.file).size(), request.key);
        // The reader checked the index it sends: one that no longer fits means the file changed.
        if (!book.index)
            return document::Opened{};
    }
    try {
        m_device = openReadable(book);
    } catch (const Error &) {
        return document::Opened{};
    }
    m_document.load(m_device.get());
    // load returns nothing, so the status tells the outcome. A default Opened stands for failure
    // here as in the exits above.
    if (m_document.status() != QPdfDocument::Status::Ready)
        return document::Opened{};
    return document::Opened{m_document.pageCount()};
}

document::Reply PdfWorker::pageSizes(const document::PageSizes &request)
{
    // Reading a page's size loads its description, which in a big book lies anywhere in the file:
    // the reader asks for slices, and each answer holds what was read within a few milliseconds.
    constexpr qint64 kSliceMs = 8;
    document::PageSizesRead read{request.first, {}};
    QElapsedTimer slice;
    slice.start();
    // With first 10 and most 5 this reads pages 10 to 14, or fewer at the end of the book. The
    // clock is checked only after a size is appended, so a valid first page always yields at least
    // one size and repeated requests move forward.
    for (int page = request.first; hasPage(page) && page - request.first < request.most; ++page) {
        read.sizes.append(m_document.pagePointSize(page));
        if (slice.elapsed() >= kSliceMs)
            break;
    }
    return read;
}

document::Reply PdfWorker::render(const document::Render &request)
{
    document::Rendered rendered{request.page, request.pixels, {}};
    // Widened before multiplying: 65536 x 65536 would overflow an int. 8192 x 8192 is exactly the
    // limit of 67108864 pixels and passes; one more column is refused.
    const qint64 pixels = qint64(request.pixels.width()) * request.pixels.height();
    if (!hasPage(request.page) || request.pixels.isEmpty() || pixels > kMaxPagePixels)
        return rendered;
    QImage image = m_document.render(request.page, request.pixels);
    // layOnPaper gets a bare pointer with width, height and stride but no format, so the depth
    // must be settled before the call.
    if (image.isNull() || image.size() != request.pixels || image.depth() != 32)
        return rendered;
    layOnPaper(image.bits(), image.width(), image.height(), image.bytesPerLine(), request.tint);
    // The reply refers to the image's pixels, which live until the next request's.
    m_image = std::move(image);
    // fromRawData makes no copy. It is taken from m_image after the move, because the local image
    // ends with this method.
    rendered.image =
        QByteArray::fromRawData(reinterpret_cast<const char *>(m_image.constBits()), m_image.sizeInBytes());
    return rendered;
}

document::Reply PdfWorker::pageText(const document::PageText &request)
{
    document::PageTextRead read{request.page, {}, {}};
    if (!hasPage(request.page))
        return read;
    const QPdfSelection all = m_document.getAllText(request.page);
    read.text = all.text();
    // Each run is reduced to its upright bounding box, so slanted text gets a box larger than
    // itself.
    for (const QPolygonF &run : all.bounds())
        read.runs.append(run.boundingRect());
    return read;
}

document::Reply PdfWorker::select(const document::Select &request)
{
    if (!hasPage(request.page))
        return document::Selected{request.page, {}, {}};
    return selectionOf(request.page, m_document.getSelection(request.page, request.start, request.end));
}

document::Reply PdfWorker::select(const document::SelectText &request)
{
    // The index and length are checked here; how far the length may run past the page's text is
    // left to the engine.
    if (!hasPage(request.page) || request.start < 0 || request.length <= 0)
        return document::Selected{request.page, {}, {}};
    return selectionOf(request.page, m_document.getSelectionAtIndex(request.page, request.start, request.length));
}

document::Selected PdfWorker::selectionOf(int page, const QPdfSelection &selection)
{
    document::Selected selected{page, {}, {}};
    if (!selection.isValid())
        return selected;
    selected.text = selection.text();
    // The corner points are passed on as they are, unlike the boxes of pageText, so a slanted
    // selection keeps its shape.
    for (const QPolygonF &polygon : selection.bounds())
        selected.bounds.append(QList<QPointF>(polygon.cbegin(), polygon.cend()));
    return selected;
}

document::Reply PdfWorker::outline(const document::Outline &request)
{
    document::OutlineRead read;
    if (!m_device)
        return read;
    // The model walks the whole outline as it is made; an outline that loops or nests without
    // end is the reader's time limit's to end, with this process.
    QPdfBookmarkModel model;
    model.setDocument(&m_document);
    // A lambda cannot call itself by name, so it receives itself as `self`. Entries are appended
    // parent first, then children, and the depth alone lets the flat list be read as a tree.
    const auto walk = [&](const auto &self, const QModelIndex &parent, int depth) -> void {
        const int rows = model.rowCount(parent);
        for (int row = 0; row < rows; ++row) {
            // Checked before appending, so an outline of exactly maxEntries entries is not marked
            // truncated; the first one beyond marks it.
            if (read.entries.size() >= request.maxEntries) {
                read.truncated = true;
                return;
            }
            const QModelIndex index = model.index(row, 0, parent);
            document::OutlineEntry entry;
            entry.depth = depth;
            entry.title = index.data(int(QPdfBookmarkModel::Role::Title)).toString().left(kMaxTitleLength);
            entry.page = index.data(int(QPdfBookmarkModel::Role::Page)).toInt();
            entry.location = index.data(int(QPdfBookmarkModel::Role::Location)).toPointF();
            read.entries.append(entry);
            if (model.rowCount(index) == 0)
                continue;
            // With maxDepth 2, entries of depth 0 and 1 are kept. One at depth 1 that has children
            // sets the flag and they are skipped, but its siblings are still read.
            if (depth + 1 >= request.maxDepth)
                read.truncated = true;
            else
                self(self, index, depth + 1);
        }
    };
    walk(walk, QModelIndex(), 0);
    model.setDocument(nullptr);
    return read;
}

// Works through the pages in the order given and sends each result at once. With sliceMs 50, a
// page done at 20 ms goes out with last false; if the next is done at 60 ms it goes out with last
// true and the remaining pages are not searched. Time is checked after a page, so at least one is
// answered per request.
void PdfWorker::search(const document::Search &request, const Send &send)
{
    QElapsedTimer slice;
    slice.start();
    for (qsizetype i = 0; i < request.pages.size(); ++i) {
        const int page = request.pages[i];
        document::PageSearched searched{page, {}, std::nullopt, false};
        // A page that does not exist still gets its reply, with no hits and no text.
        if (hasPage(page)) {
            const QString text = m_document.getAllText(page).text();
            for (const qsizetype at : document::findAll(text, request.text)) {
                QList<QRectF> boxes;
                // Past the slice, hits are still counted; their boxes come with a later search.
                if (slice.elapsed() < request.sliceMs * 4)
                    for (const QPolygonF &polygon :
                         m_document.getSelectionAtIndex(page, int(at), int(request.text.size())).bounds())
                        boxes.append(polygon.boundingRect());
                // Appended even when empty, so the number of entries stays the number of hits.
                // With sliceMs 50, boxes are no longer fetched from 200 ms on.
                searched.hits.append(boxes);
            }
            if (request.withText)
                searched.text = text;
        }
        searched.last = i + 1 == request.pages.size() || slice.elapsed() >= request.sliceMs;
        send({searched, isDamaged()});
        if (searched.last)
            return;
    }
    // Without pages the loop sends nothing, so this closing reply with last set ends the search.
    if (request.pages.isEmpty())
        send({document::PageSearched{0, {}, std::nullopt, true}, isDamaged()});
}

} // namespace kovalin
