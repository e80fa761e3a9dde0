// The single-instance channel's messages. Input: a message body as read after its 4-byte
// length; also, read as UTF-16, the link a later start sends. Checks: a decoded message encodes
// back to exactly that body behind its length; a link message stretched to the size limit still
// decodes and one byte more is refused; any link of well-formed text that fits arrives as sent.

#include "fuzz_support.h"

#include "core/links/instance_channel.h"

#include <QtEndian>

using namespace kovalin;

namespace {

void checkEncodesBack(const QByteArray &body, const InstanceMessage &message)
{
    const QByteArray frame = encodeInstanceMessage(message);
    FUZZ_CHECK(frame.size() >= 4);
    FUZZ_CHECK(qFromBigEndian<quint32>(frame.constData()) == quint32(frame.size() - 4));
    FUZZ_CHECK(frame.mid(4) == body);
    FUZZ_CHECK(decodeInstanceMessage(frame.mid(4)) == message);
}

void checkSentLink(const QString &link)
{
    if (!QStringView(link).isValidUtf16())
        return; // a lone surrogate has no UTF-8 form to send
    const InstanceMessage sent{link};
    const QByteArray frame = encodeInstanceMessage(sent);
    if (frame.size() - 4 <= kMaxInstanceMessageBytes)
        FUZZ_CHECK(decodeInstanceMessage(frame.mid(4)) == sent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkSentLink(fuzz::utf16Of(data, size));

    const QByteArray body = fuzz::bytesOf(data, size);
    const std::optional<InstanceMessage> message = decodeInstanceMessage(body);
    if (body.size() > kMaxInstanceMessageBytes)
        FUZZ_CHECK(!message);
    if (!message)
        return 0;
    checkEncodesBack(body, *message);

    // Padding with ASCII keeps a valid link valid, so only the size decides here.
    if (message->link && body.size() < kMaxInstanceMessageBytes) {
        QByteArray longest = body;
        longest.append(QByteArray(kMaxInstanceMessageBytes - body.size(), 'a'));
        const std::optional<InstanceMessage> atLimit = decodeInstanceMessage(longest);
        FUZZ_CHECK(atLimit && atLimit->link == *message->link + QString(kMaxInstanceMessageBytes - body.size(), u'a'));
        longest.append('a');
        FUZZ_CHECK(!decodeInstanceMessage(longest));
    }
    return 0;
}
