#pragma once

#include "core/reading/page_tint.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>
#include <variant>

// What the reader and its PDF worker process say to each other over their private channel.
// Every message is one frame: a 4-byte little-endian length, then the message. The worker trusts
// nothing it is sent beyond these shapes, and the reader nothing it hears back: a message that
// does not decode, or is larger than its side's bound, ends the conversation.
namespace kovalin::document {

// The largest request the worker reads: an open request carries a book's index, a few bytes for
// every 4 KiB of the book.
constexpr qint64 kMaxRequestBytes = qint64{64} << 20;
// The largest reply the reader reads: a page's image at the view's bound (64 million pixels)
// with room to spare.
constexpr qint64 kMaxReplyBytes = qint64{300} << 20;

// Reads the book: its file, key, IV and serialised index (empty for a book read whole).
struct Open {
    QString file;
    QByteArray key;
    QByteArray iv;
    QByteArray index;
};
// The sizes of pages first..first+most-1, as many as the worker reads within its slice.
struct PageSizes {
    int first = 0;
    int most = 0;
};
// One page's image at a size in device pixels, laid on the tint's paper.
struct Render {
    int page = 0;
    QSize pixels;
    PageTint tint = PageTint::Normal;
};
// A page's text and the boxes of its runs.
struct PageText {
    int page = 0;
};
// The text between two points of a page, as a mouse drag selects it.
struct Select {
    int page = 0;
    QPointF start;
    QPointF end;
};
// A stretch of a page's text by its offsets, as the keyboard selects it.
struct SelectText {
    int page = 0;
    int start = 0;
    int length = 0;
};
// The book's outline, in reading order, within a depth and a count.
struct Outline {
    int maxDepth = 0;
    int maxEntries = 0;
};
// Searches the pages in the order given, each answered on its own, until a slice of time is
// spent; withText asks for each page's text too.
struct Search {
    QString text;
    QList<int> pages;
    int sliceMs = 0;
    bool withText = false;
};

using Request = std::variant<Open, PageSizes, Render, PageText, Select, Outline, Search, SelectText>;

struct Opened {
    // 0 when the engine could not read the book as a PDF.
    int pageCount = 0;
};
struct PageSizesRead {
    int first = 0;
    QList<QSizeF> sizes;
};
struct Rendered {
    int page = 0;
    // Opaque 0xffRRGGBB pixels, width * 4 bytes a line; empty when the page could not be rendered.
    QSize pixels;
    QByteArray image;
};
struct PageTextRead {
    int page = 0;
    QString text;
    QList<QRectF> runs;
};
struct Selected {
    int page = 0;
    QString text;
    QList<QList<QPointF>> bounds;
};
struct OutlineEntry {
    int depth = 0;
    QString title;
    int page = -1;
    QPointF location;

    bool operator==(const OutlineEntry &) const = default;
};
struct OutlineRead {
    QList<OutlineEntry> entries;
    // Entries beyond the bounds were left out.
    bool truncated = false;
};
// One page searched; the last of a request's pages says so.
struct PageSearched {
    int page = 0;
    // Each hit's boxes, in page points.
    QList<QList<QRectF>> hits;
    // Only when asked for.
    std::optional<QString> text;
    bool last = false;
};

using Reply = std::variant<Opened, PageSizesRead, Rendered, PageTextRead, Selected, OutlineRead, PageSearched>;

// Every reply tells whether the book's file was found damaged while the worker read it.
struct ReplyFrame {
    Reply reply;
    bool damaged = false;
};

QByteArray encode(const Request &request);
QByteArray encode(const ReplyFrame &frame);
// Nothing when the bytes are not exactly one message of that kind, or hold a value out of range.
std::optional<Request> decodeRequest(QByteArrayView bytes);
// A page's image becomes the message's own bytes, moved in place: an image is megabytes, and
// every copy's fresh memory costs as much as its transfer.
std::optional<ReplyFrame> decodeReply(QByteArray message);

// The 4 bytes that go before a message of that size.
QByteArray frameHeader(qsizetype messageBytes);
// A reply with a page's image, written as its frame's header and message without the image's
// bytes, which follow them on the channel as they are: the image is not copied into a message.
QByteArray renderedFrameHead(const ReplyFrame &frame);

// Gathers frames from bytes as they arrive.
class FrameReader {
public:
    explicit FrameReader(qint64 maxFrameBytes) : m_max(maxFrameBytes) {}
    // Shares the bytes when nothing else is waiting; a large frame is gathered in one buffer made
    // for it at once.
    void append(const QByteArray &bytes);
    // The next whole frame's message, if one has arrived.
    std::optional<QByteArray> next();
    // A frame announced itself larger than the bound: nothing more can be read.
    bool isBroken() const { return m_broken; }
    // The bytes of a frame begun but not finished.
    bool hasPartialFrame() const { return !m_buffer.isEmpty(); }

private:
    qint64 m_max;
    QByteArray m_buffer;
    bool m_broken = false;
};

// Where a search text occurs in a page's text, without overlaps, ignoring case: the same rule in
// the worker and in the reader that searches the texts it keeps.
QList<qsizetype> findAll(const QString &pageText, const QString &text);

} // namespace kovalin::document
