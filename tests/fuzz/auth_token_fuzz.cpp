// Token decoding. Input: the token text as UTF-8 (ill-formed bytes become U+FFFD, as in a
// token taken from a link). Checks: decode returns a user code that is not empty, or throws
// our error, whose text never quotes the token or its payload segment.

#include "fuzz_support.h"

#include "core/library/auth_token.h"

#include <QStringList>

using namespace kovalin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString token = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QString code = userCodeOf(token);
        FUZZ_CHECK(!code.isEmpty());
    } catch (const Error &error) {
        // The form every log line and screen shows.
        const QString text = errorText(error);
        // The messages are fixed wording without a dot, so only a text with a dot is checked:
        // an input such as "Invalid token" is found in a message without having leaked into it.
        if (token.size() >= 8 && token.contains(u'.'))
            FUZZ_CHECK(!text.contains(token));
        // No run of the messages' words is 12 characters long, so a payload of that size found
        // in a message came from the token.
        const QStringList segments = token.split(u'.');
        if (segments.size() == 3 && segments[1].size() >= 12)
            FUZZ_CHECK(!text.contains(segments[1]));
    } catch (...) {
        FUZZ_FOREIGN_EXCEPTION();
    }
    return 0;
}
