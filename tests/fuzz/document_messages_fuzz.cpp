// The messages between the reader and its PDF worker. Input: a message as read after its 4-byte
// length, tried as a request (what the worker reads) and as a reply (what the reader reads); the
// same bytes, cut at a point the input chooses, go through the frame reader. Checks: whatever
// decodes encodes to bytes that decode to the same encoding; every value decoded is within the
// bounds the other side relies on; an image's frame written in two parts is the whole frame; the
// frame reader gives back exactly the frames put in, never one over its bound.

#include "fuzz_support.h"

#include "core/document/document_messages.h"

#include <QtEndian>

using namespace kovalin;
using namespace kovalin::document;

namespace {

template <typename Decoded, typename Decode>
void checkRoundTrip(const Decoded &decoded, Decode decode)
{
    const QByteArray encoded = encode(decoded);
    const std::optional<Decoded> again = decode(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(encode(*again) == encoded);
}

void checkRequest(const Request &request)
{
    if (const auto *render = std::get_if<Render>(&request)) {
        FUZZ_CHECK(render->page >= 0);
        FUZZ_CHECK(render->pixels.width() >= 0 && render->pixels.height() >= 0);
    }
    if (const auto *search = std::get_if<Search>(&request))
        for (const int page : search->pages)
            FUZZ_CHECK(page >= 0);
}

void checkReply(const ReplyFrame &frame)
{
    if (const auto *rendered = std::get_if<Rendered>(&frame.reply)) {
        FUZZ_CHECK(rendered->image.isEmpty()
                   || rendered->image.size() == qint64(rendered->pixels.width()) * rendered->pixels.height() * 4);
        // The worker writes an image behind its frame's head: the same bytes as the whole frame.
        if (!rendered->image.isEmpty()) {
            const QByteArray whole = encode(frame);
            FUZZ_CHECK(renderedFrameHead(frame) + rendered->image == frameHeader(whole.size()) + whole);
        }
    }
    if (const auto *outline = std::get_if<OutlineRead>(&frame.reply))
        for (const OutlineEntry &entry : outline->entries)
            FUZZ_CHECK(entry.depth >= 0 && entry.page >= -1);
}

void checkFrames(const QByteArray &message, std::size_t cut)
{
    constexpr qint64 kBound = 1 << 16;
    QByteArray stream = frameHeader(message.size()) + message + frameHeader(0);
    FrameReader reader(kBound);
    const qsizetype at = qsizetype(cut % std::size_t(stream.size() + 1));
    reader.append(stream.left(at));
    QList<QByteArray> frames;
    while (const std::optional<QByteArray> next = reader.next())
        frames.append(*next);
    reader.append(stream.mid(at));
    while (const std::optional<QByteArray> next = reader.next())
        frames.append(*next);
    if (message.size() > kBound) {
        FUZZ_CHECK(reader.isBroken());
        FUZZ_CHECK(frames.isEmpty());
        return;
    }
    FUZZ_CHECK(frames.size() == 2);
    FUZZ_CHECK(frames[0] == message);
    FUZZ_CHECK(frames[1].isEmpty());
    FUZZ_CHECK(!reader.hasPartialFrame());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        if (const std::optional<Request> request = decodeRequest(message)) {
            checkRequest(*request);
            checkRoundTrip(*request, [](const QByteArray &bytes) { return decodeRequest(bytes); });
        }
        if (const std::optional<ReplyFrame> reply = decodeReply(message)) {
            checkReply(*reply);
            checkRoundTrip(*reply, [](const QByteArray &bytes) { return decodeReply(bytes); });
        }
        checkFrames(message, size > 0 ? data[0] * 7 + size : 0);
    } catch (...) {
        fuzz::foreignException(__FILE__, __LINE__);
    }
    return 0;
}
