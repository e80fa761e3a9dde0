/*
 * Turns requests and replies into flat byte messages and back, and cuts a byte stream into such
 * messages. encode writes the variant's index first and then the fields; decodeRequest and
 * decodeReply must read the same fields in the same order, since nothing in a message names them.
 * Reader remembers a failure, so a decoder can read all its fields and test the outcome once at
 * the end. On the stream each message follows a four-byte length, which frameHeader writes and
 * FrameReader takes off. findAll is separate from this and locates a text within a page's text.
 */
#include "core/document/document_messages.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace kovalin::document {

namespace {

// Page numbers, counts and pixel sizes stay far below this; coordinates within a page's points.
constexpr qint32 kMaxNumber = 1 << 30;
// Widths, heights and page sizes fall under this bound too, because Reader::real applies it to
// every double.
constexpr double kMaxCoordinate = 1e7;

// Appends values in little-endian order without padding or type marks. It checks no ranges: a
// number outside Reader's limits is written as it is and refused on decoding.
class Writer {
public:
    void byte(quint8 value) { m_out.append(char(value)); }
    void number(qint32 value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        m_out.append(bytes, 4);
    }
    void real(double value)
    {
        // memcpy takes over the bit pattern, since reading a double through an integer pointer is
        // undefined behaviour.
        quint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        char bytes[8];
        qToLittleEndian(bits, bytes);
        m_out.append(bytes, 8);
    }
    // The length goes first in four bytes, so an empty value is four zero bytes. renderedFrameHead
    // relies on this layout.
    void bytes(QByteArrayView value)
    {
        number(qint32(value.size()));
        m_out.append(value);
    }
    void text(const QString &value) { bytes(value.toUtf8()); }
    void point(QPointF value)
    {
        real(value.x());
        real(value.y());
    }
    void rect(const QRectF &value)
    {
        point(value.topLeft());
        real(value.width());
        real(value.height());
    }
    template <typename T, typename Each>
    void list(const QList<T> &values, Each each)
    {
        number(qint32(values.size()));
        for (const T &value : values)
            each(value);
    }
    void reserve(qsizetype size) { m_out.reserve(size); }
    // Moves the buffer out, so this comes last in the use of a Writer.
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

// Reads what Writer wrote; the first value out of range or past the end fails the whole message.
class Reader {
public:
    // Keeps a view and no copy: the bytes must outlive the Reader and stay unchanged while it
    // reads.
    explicit Reader(QByteArrayView in) : m_in(in) {}
    qsizetype position() const { return m_at; }
    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    bool atEnd() const { return m_at == m_in.size(); }

    quint8 byte()
    {
        if (!take(1))
            return 0;
        // take has already moved m_at past the value, so the value lies just before it; number and
        // real step back by 4 and 8 in the same way.
        return quint8(m_in[m_at - 1]);
    }
    bool flag()
    {
        const quint8 value = byte();
        // Any value but 0 and 1 fails the message, so each flag has one valid encoding.
        if (value > 1)
            m_ok = false;
        return value == 1;
    }
    // On failure the result is least, so a caller gets a number within its range either way.
    // Negative numbers are refused by default, which is why an outline entry's page travels
    // shifted by one.
    qint32 number(qint32 least = 0, qint32 most = kMaxNumber)
    {
        if (!take(4))
            return least;
        const auto value = qFromLittleEndian<qint32>(m_in.data() + m_at - 4);
        if (value < least || value > most) {
            m_ok = false;
            return least;
        }
        return value;
    }
    double real()
    {
        if (!take(8))
            return 0;
        const auto bits = qFromLittleEndian<quint64>(m_in.data() + m_at - 8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // NaN and infinity are tested apart because a comparison with NaN is false and would let
        // it through.
        if (!std::isfinite(value) || std::abs(value) > kMaxCoordinate) {
            m_ok = false;
            return 0;
        }
        return value;
    }
    QByteArray bytes()
    {
        const qint32 size = number(0, std::numeric_limits<qint32>::max());
        // A failed length comes back as 0, but m_ok is false by then, so take refuses it as well.
        if (!take(size))
            return {};
        return m_in.sliced(m_at - size, size).toByteArray();
    }
    QString text()
    {
        // fromUtf8 replaces invalid sequences and reports no error, so malformed UTF-8 does not
        // fail the message.
        const QByteArray utf8 = bytes();
        return QString::fromUtf8(utf8);
    }
    QPointF point()
    {
        // x is read in a statement of its own because C++ does not fix the order in which
        // arguments are evaluated; with both reads in the call, x and y could change places. rect
        // and readPixels do the same for width and height.
        const double x = real();
        return QPointF(x, real());
    }
    QRectF rect()
    {
        const QPointF topLeft = point();
        const double width = real();
        return QRectF(topLeft, QSizeF(width, real()));
    }
    // A list of values each at least leastBytes long: a count the rest cannot hold fails at once,
    // before anything is reserved for it.
    template <typename T, typename Each>
    QList<T> list(qsizetype leastBytes, Each each)
    {
        const qint32 count = number(0, std::numeric_limits<qint32>::max());
        // Dividing what is left avoids a product that might overflow. With 100 bytes left and 32
        // for each rectangle, a count of 3 passes and 4 fails. leastBytes must be above 0.
        if (!m_ok || count > (m_in.size() - m_at) / leastBytes) {
            m_ok = false;
            return {};
        }
        QList<T> values;
        values.reserve(count);
        // Stops at the first element that fails. That element is still appended, but m_ok is false
        // and the decoder drops the whole message.
        for (qint32 i = 0; i < count && m_ok; ++i)
            values.append(each());
        return values;
    }

private:
    bool take(qsizetype size)
    {
        // Comparing with the bytes left, instead of adding size to m_at, cannot overflow. A
        // failure leaves m_at where it was, and every later take fails too.
        if (!m_ok || size < 0 || size > m_in.size() - m_at) {
            m_ok = false;
            return false;
        }
        m_at += size;
        return true;
    }

    QByteArrayView m_in;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// Two doubles for a point and four for a rectangle, as Writer::point and Writer::rect write them.
// A change there must be made here too, or the count check in Reader::list goes wrong.
constexpr qsizetype kPointBytes = 16;
constexpr qsizetype kRectBytes = 32;

QSize readPixels(Reader &in)
{
    const qint32 width = in.number();
    return QSize(width, in.number());
}

PageTint readTint(Reader &in)
{
    const quint8 value = in.byte();
    // The check comes before the cast to PageTint. An enumerator with a value above Sepia's would
    // be refused until this bound is raised.
    if (value > quint8(PageTint::Sepia)) {
        in.fail();
        return PageTint::Normal;
    }
    return PageTint(value);
}

// Bytes left over count as a failure just as missing ones do, so a message with more fields than
// its decoder reads is refused and not half understood.
template <typename Variant>
std::optional<Variant> finished(Reader &in, Variant value)
{
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return value;
}

} // namespace

QByteArray encode(const Request &request)
{
    Writer out;
    // The case labels in decodeRequest are these indexes written out, so reordering the
    // alternatives of Request means changing the labels with them.
    out.byte(quint8(request.index()));
    // The chain of branches has no final else: an alternative without a branch still compiles, and
    // sends its index byte alone.
    std::visit(
        [&out](const auto &message) {
            using T = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<T, Open>) {
                out.text(message.file);
                out.bytes(message.key);
                out.bytes(message.iv);
                out.bytes(message.index);
            } else if constexpr (std::is_same_v<T, PageSizes>) {
                out.number(message.first);
                out.number(message.most);
            } else if constexpr (std::is_same_v<T, Render>) {
                out.number(message.page);
                out.number(message.pixels.width());
                out.number(message.pixels.height());
                out.byte(quint8(message.tint));
            } else if constexpr (std::is_same_v<T, PageText>) {
                out.number(message.page);
            } else if constexpr (std::is_same_v<T, Select>) {
                out.number(message.page);
                out.point(message.start);
                out.point(message.end);
            } else if constexpr (std::is_same_v<T, Outline>) {
                out.number(message.maxDepth);
                out.number(message.maxEntries);
            } else if constexpr (std::is_same_v<T, Search>) {
                out.text(message.text);
                out.list(message.pages, [&out](int page) { out.number(page); });
                out.number(message.sliceMs);
                out.byte(message.withText ? 1 : 0);
            } else if constexpr (std::is_same_v<T, SelectText>) {
                out.number(message.page);
                out.number(message.start);
                out.number(message.length);
            }
        },
        request);
    return out.take();
}

std::optional<Request> decodeRequest(QByteArrayView bytes)
{
    Reader in(bytes);
    // An empty message yields 0 and enters the first case, where the failure already recorded
    // makes finished return nothing.
    switch (in.byte()) {
    case 0: {
        Open open;
        open.file = in.text();
        open.key = in.bytes();
        open.iv = in.bytes();
        open.index = in.bytes();
        return finished<Request>(in, open);
    }
    case 1: {
        PageSizes sizes;
        sizes.first = in.number();
        sizes.most = in.number();
        return finished<Request>(in, sizes);
    }
    case 2: {
        Render render;
        render.page = in.number();
        render.pixels = readPixels(in);
        render.tint = readTint(in);
        return finished<Request>(in, render);
    }
    case 3: {
        const int page = in.number();
        return finished<Request>(in, PageText{page});
    }
    case 4: {
        Select select;
        select.page = in.number();
        select.start = in.point();
        select.end = in.point();
        return finished<Request>(in, select);
    }
    case 5: {
        Outline outline;
        outline.maxDepth = in.number();
        outline.maxEntries = in.number();
        return finished<Request>(in, outline);
    }
    case 6: {
        Search search;
        search.text = in.text();
        search.pages = in.list<int>(4, [&in] { return int(in.number()); });
        search.sliceMs = in.number();
        search.withText = in.flag();
        return finished<Request>(in, search);
    }
    case 7: {
        SelectText select;
        select.page = in.number();
        select.start = in.number();
        select.length = in.number();
        return finished<Request>(in, select);
    }
    default: return std::nullopt;
    }
}

QByteArray encode(const ReplyFrame &frame)
{
    Writer out;
    // An image is most of its message: written once, not grown into.
    if (const auto *rendered = std::get_if<Rendered>(&frame.reply))
        out.reserve(64 + rendered->image.size());
    // Index and damaged flag open every reply; decodeReply reads both before it looks at the kind.
    out.byte(quint8(frame.reply.index()));
    out.byte(frame.damaged ? 1 : 0);
    std::visit(
        [&out](const auto &message) {
            using T = std::decay_t<decltype(message)>;
            const auto rects = [&out](const QList<QRectF> &list) {
                out.list(list, [&out](const QRectF &rect) { out.rect(rect); });
            };
            if constexpr (std::is_same_v<T, Opened>) {
                out.number(message.pageCount);
            } else if constexpr (std::is_same_v<T, PageSizesRead>) {
                out.number(message.first);
                out.list(message.sizes,
                         [&out](const QSizeF &size) { out.point(QPointF(size.width(), size.height())); });
            } else if constexpr (std::is_same_v<T, Rendered>) {
                out.number(message.page);
                out.number(message.pixels.width());
                out.number(message.pixels.height());
                out.bytes(message.image);
            } else if constexpr (std::is_same_v<T, PageTextRead>) {
                out.number(message.page);
                out.text(message.text);
                rects(message.runs);
            } else if constexpr (std::is_same_v<T, Selected>) {
                out.number(message.page);
                out.text(message.text);
                out.list(message.bounds, [&out](const QList<QPointF> &polygon) {
                    out.list(polygon, [&out](QPointF point) { out.point(point); });
                });
            } else if constexpr (std::is_same_v<T, OutlineRead>) {
                out.list(message.entries, [&out](const OutlineEntry &entry) {
                    out.number(entry.depth);
                    out.text(entry.title);
                    // Sent one higher because Reader::number refuses negatives: a page of -1
                    // travels as 0, and page 4 as 5.
                    out.number(entry.page + 1);
                    out.point(entry.location);
                });
                out.byte(message.truncated ? 1 : 0);
            } else if constexpr (std::is_same_v<T, PageSearched>) {
                out.number(message.page);
                out.list(message.hits, rects);
                // The flag keeps a text that is empty apart from no text at all.
                out.byte(message.text ? 1 : 0);
                if (message.text)
                    out.text(*message.text);
                out.byte(message.last ? 1 : 0);
            }
        },
        frame.reply);
    return out.take();
}

// Takes the message by value so that a rendered image can keep its buffer. A caller that moves the
// message in spares a copy of the pixels.
std::optional<ReplyFrame> decodeReply(QByteArray message)
{
    Reader in(message);
    const quint8 kind = in.byte();
    const bool damaged = in.flag();
    const auto rects = [&in] { return in.list<QRectF>(kRectBytes, [&in] { return in.rect(); }); };
    const auto done = [&in, damaged](Reply reply) { return finished(in, ReplyFrame{std::move(reply), damaged}); };
    switch (kind) {
    case 0: {
        const int pages = in.number();
        return done(Opened{pages});
    }
    case 1: {
        PageSizesRead read;
        read.first = in.number();
        read.sizes = in.list<QSizeF>(kPointBytes, [&in] {
            const QPointF size = in.point();
            return QSizeF(size.x(), size.y());
        });
        return done(read);
    }
    case 2: {
        Rendered rendered;
        rendered.page = in.number();
        rendered.pixels = readPixels(in);
        // The length is read by hand because Reader::bytes would copy the image. A size of 10 by
        // 20 pixels calls for exactly 800 bytes; the product is computed in qint64, where even the
        // largest width and height that number accepts, 2^30 each, fit with the factor 4.
        const qint32 size = in.number(0, std::numeric_limits<qint32>::max());
        const qsizetype at = in.position();
        // The image is exactly its pixels, or nothing, and the message ends with it.
        if (!in.ok() || message.size() - at != size
            || (size != 0 && size != qint64(rendered.pixels.width()) * rendered.pixels.height() * 4))
            return std::nullopt;
        if (size != 0) {
            // Cutting off the head leaves just the pixels, and the same buffer becomes the image.
            // The Reader still views the old contents, so nothing may be read from it after this.
            message.remove(0, at);
            rendered.image = std::move(message);
        }
        // No call to done is needed: the length check above has already shown that nothing follows
        // the image.
        return ReplyFrame{rendered, damaged};
    }
    case 3: {
        PageTextRead read;
        read.page = in.number();
        read.text = in.text();
        read.runs = rects();
        return done(read);
    }
    case 4: {
        Selected selected;
        selected.page = in.number();
        selected.text = in.text();
        // An empty polygon is its count alone, hence at least 4 bytes for each.
        selected.bounds =
            in.list<QList<QPointF>>(4, [&in] { return in.list<QPointF>(kPointBytes, [&in] { return in.point(); }); });
        return done(selected);
    }
    case 5: {
        OutlineRead read;
        // The shortest entry has an empty title: depth, title length and page at 4 bytes each and
        // a 16-byte location, 28 in all.
        read.entries = in.list<OutlineEntry>(4 + 4 + 4 + kPointBytes, [&in] {
            OutlineEntry entry;
            entry.depth = in.number();
            entry.title = in.text();
            // Takes back the shift made in encode, so 0 becomes -1 again.
            entry.page = in.number() - 1;
            entry.location = in.point();
            return entry;
        });
        read.truncated = in.flag();
        return done(read);
    }
    case 6: {
        PageSearched searched;
        searched.page = in.number();
        searched.hits = in.list<QList<QRectF>>(4, rects);
        if (in.flag())
            searched.text = in.text();
        searched.last = in.flag();
        return done(searched);
    }
    default: return std::nullopt;
    }
}

// Builds all of a frame that comes before the image's bytes, so that the image can be sent from
// its own buffer right after it without being copied into a message. The frame must hold a
// Rendered reply, or std::get throws.
QByteArray renderedFrameHead(const ReplyFrame &frame)
{
    const auto &rendered = std::get<Rendered>(frame.reply);
    ReplyFrame head = frame;
    std::get<Rendered>(head.reply).image.clear();
    // With the image cleared, the message ends in the four bytes of its length, the ones
    // overwritten below. The head is 18 bytes, so an 800-byte image gives a frame length of 818.
    QByteArray message = encode(head);
    // The image's length in place of the empty one's, the frame's length with the image's bytes.
    qToLittleEndian(qint32(rendered.image.size()), message.data() + message.size() - 4);
    return frameHeader(message.size() + rendered.image.size()) + message;
}

// The length counts the message alone, without these four bytes.
QByteArray frameHeader(qsizetype messageBytes)
{
    QByteArray header(4, Qt::Uninitialized);
    qToLittleEndian(quint32(messageBytes), header.data());
    return header;
}

void FrameReader::append(const QByteArray &bytes)
{
    if (m_buffer.isEmpty() && bytes.size() >= 4) {
        const auto size = qint64(qFromLittleEndian<quint32>(bytes.constData()));
        // Room for the whole frame is reserved at once, so a large image arriving in pieces does
        // not make the buffer grow again and again. A length above m_max reserves nothing; next
        // refuses it. A header split between two pieces only forgoes the reservation.
        if (size <= m_max && size + 4 > bytes.size())
            m_buffer.reserve(size + 4);
    }
    m_buffer.append(bytes);
}

// Gives one complete message without its length, or nothing until more bytes arrive. One append
// can complete several frames, so call it until it returns nothing.
std::optional<QByteArray> FrameReader::next()
{
    if (m_broken || m_buffer.size() < 4)
        return std::nullopt;
    const auto size = qint64(qFromLittleEndian<quint32>(m_buffer.constData()));
    if (size > m_max) {
        // This is permanent: without a usable length there is no telling where the next frame
        // starts.
        m_broken = true;
        return std::nullopt;
    }
    if (m_buffer.size() - 4 < size)
        return std::nullopt;
    if (m_buffer.size() - 4 == size) {
        // The usual case, and the one of large images: the frame is all there is.
        m_buffer.remove(0, 4);
        // Hands the buffer itself over and leaves an empty one for the next frame, so the message
        // is not copied.
        return std::exchange(m_buffer, QByteArray());
    }
    // Bytes of later frames follow, so the message is copied out and the rest stays in the buffer
    // for the next call.
    QByteArray message = m_buffer.sliced(4, size);
    m_buffer.remove(0, 4 + size);
    return message;
}

// Hits ignore letter case and do not overlap: "aa" in "aaaa" is found at 0 and 2. Positions count
// QChar units, not whole characters.
QList<qsizetype> findAll(const QString &pageText, const QString &text)
{
    QList<qsizetype> found;
    // An empty text matches everywhere and has length 0, so the loop below would find the same
    // position for ever.
    if (text.isEmpty())
        return found;
    for (qsizetype at = pageText.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
         at = pageText.indexOf(text, at + text.size(), Qt::CaseInsensitive))
        found.append(at);
    return found;
}

} // namespace kovalin::document
