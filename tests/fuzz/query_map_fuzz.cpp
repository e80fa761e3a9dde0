// Query decoding and re-encoding. Input: a raw query, also taken as a whole address for
// rebuilding the start address; read once as UTF-8 and once as UTF-16 (which can hold lone
// surrogates). Checks: parse(toQuery(parse(x))) has the entries of parse(x) and encodes to the
// same text; the encoders give text that decodes back to the UTF-8 bytes; the start address
// rebuilt from an http(s) address keeps its origin and every query entry, adds the desktop
// parameters, and rebuilding it again changes nothing.

#include "fuzz_support.h"

#include "core/links/link_addresses.h"

#include <QUrl>

using namespace kovalin;

namespace {

const QString kOrigins[] = {QStringLiteral("https://web.example"), QStringLiteral("http://127.0.0.1:9")};

bool onlyUnreservedOrEscapes(const QString &encoded, bool plusAllowed)
{
    for (const QChar c : encoded) {
        const char16_t u = c.unicode();
        const bool unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                                || u == '.' || u == '_' || u == '~';
        if (!unreserved && u != '%' && !(plusAllowed && u == '+'))
            return false;
    }
    return true;
}

void checkEncoders(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const QString component = encodeComponent(text);
    FUZZ_CHECK(onlyUnreservedOrEscapes(component, false));
    FUZZ_CHECK(QByteArray::fromPercentEncoding(component.toLatin1()) == utf8);
    QString query = encodeQueryComponent(text);
    FUZZ_CHECK(onlyUnreservedOrEscapes(query, true));
    FUZZ_CHECK(QByteArray::fromPercentEncoding(query.replace(u'+', u' ').toLatin1()) == utf8);
}

void checkQuery(const QString &raw)
{
    const QueryMap map = QueryMap::parse(raw);
    const QString query = map.toQuery();
    const QueryMap again = QueryMap::parse(query);
    FUZZ_CHECK(again.entries() == map.entries());
    FUZZ_CHECK(again.toQuery() == query);
    for (const auto &[name, value] : map.entries()) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(map.value(name) == value);
        checkEncoders(name);
        checkEncoders(value);
    }
    // What the address builders append survives QUrl unchanged in meaning.
    const QUrl url(QStringLiteral("https://web.example/p?") + query, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(QueryMap::parse(url.query(QUrl::FullyEncoded)).entries() == map.entries());
}

void checkStartAddress(const QString &initial)
{
    for (const QString &origin : kOrigins) {
        const QString rebuilt = rebuildStartAddress(initial, origin);
        const QUrl before(initial, QUrl::TolerantMode);
        const bool web = before.isValid()
                         && (before.scheme() == QLatin1String("https") || before.scheme() == QLatin1String("http"))
                         && !before.host().isEmpty();
        if (!web)
            continue;
        const QUrl after(rebuilt, QUrl::StrictMode);
        FUZZ_CHECK(after.isValid());
        FUZZ_CHECK(after.scheme() == before.scheme());
        FUZZ_CHECK(after.host() == before.host());
        FUZZ_CHECK(after.userInfo().isEmpty() && !after.hasFragment());
        const QueryMap beforeQuery = QueryMap::parse(before.query(QUrl::FullyEncoded));
        const QueryMap afterQuery = QueryMap::parse(after.query(QUrl::FullyEncoded));
        for (const auto &[name, value] : beforeQuery.entries())
            FUZZ_CHECK(afterQuery.value(name) == value);
        FUZZ_CHECK(afterQuery.contains(QStringLiteral("platform")) && afterQuery.contains(QStringLiteral("os")));
        FUZZ_CHECK(rebuildStartAddress(rebuilt, origin) == rebuilt);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString utf8 = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &text : {utf8, fuzz::utf16Of(data, size)}) {
        checkQuery(text);
        checkStartAddress(text);
    }
    return 0;
}
