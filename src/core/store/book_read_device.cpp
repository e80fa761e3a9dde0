#include "core/store/book_read_device.h"

#include "core/base/error.h"
#include "core/platform/file_system.h"
#include "core/store/book_cipher.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace kovalin {

BookReadDevice::BookReadDevice(const QString &bookFile, const QByteArray &key, const QByteArray &iv, BookIndex index,
                               QObject *parent)
    : QIODevice(parent), m_file(bookFile), m_key(key), m_iv(iv), m_index(std::move(index))
{
}

BookReadDevice::~BookReadDevice() = default;

bool BookReadDevice::open(OpenMode mode)
{
    if ((mode & ReadWrite) != ReadOnly || mode.testAnyFlags(Append | Truncate)) {
        setErrorString(QStringLiteral("A book can only be opened for reading"));
        return false;
    }
    if (m_key.size() != 32 || m_iv.size() != 16) {
        setErrorString(QStringLiteral("A book key must be 32 bytes and its IV 16 bytes"));
        return false;
    }
    // Each window is read once; a QFile buffer would only hold a stale copy of the file.
    QString refusal;
    if (!openRegularFile(m_file, QIODevice::ReadOnly | QIODevice::Unbuffered, refusal)) {
        setErrorString(QStringLiteral("The book file could not be opened: %1").arg(refusal));
        return false;
    }
    if (m_file.size() != m_index.fileLength()) {
        m_file.close();
        setErrorString(QStringLiteral("The book file's length does not match its index"));
        return false;
    }
    m_window.clear();
    // The window is this device's buffer; a second one in QIODevice would only copy it again.
    return QIODevice::open(mode | Unbuffered);
}

void BookReadDevice::close()
{
    QIODevice::close();
    m_file.close();
    m_window.clear();
    m_expanded.clear();
}

qint64 BookReadDevice::readData(char *data, qint64 maxSize)
{
    // A reader that meets a failed read tries other places, and QtPdf rebuilds a document's
    // cross-references by reading the whole file again: once damage is found, every read fails
    // at once, without the file, so that such a reader ends in moments.
    if (m_damaged) {
        setErrorString(QStringLiteral("The book file is damaged"));
        return -1;
    }
    qint64 done = 0;
    try {
        while (done < maxSize) {
            const qint64 at = pos() + done;
            if (at >= size())
                break;
            if (at < m_windowStart || at >= m_windowStart + m_window.size())
                loadWindow(at);
            const qint64 offset = at - m_windowStart;
            const qint64 length = std::min(maxSize - done, qint64(m_window.size()) - offset);
            std::memcpy(data + done, m_window.constData() + offset, size_t(length));
            done += length;
        }
    } catch (const BookDamagedError &error) {
        m_window.clear();
        setErrorString(errorText(error));
        if (!m_damaged.exchange(true))
            Q_EMIT damageFound();
        return -1;
    } catch (const std::exception &error) {
        // QIODevice callers know only -1; the reason waits in errorString().
        m_window.clear();
        setErrorString(errorText(error));
        return -1;
    }
    return done;
}

qint64 BookReadDevice::writeData(const char *, qint64)
{
    setErrorString(QStringLiteral("A book can only be read"));
    return -1;
}

void BookReadDevice::loadWindow(qint64 position)
{
    const qint64 step = m_index.step();
    const qsizetype entry = qsizetype(position / step);
    const qint64 start = m_index.entries()[entry];
    const bool last = entry + 1 == m_index.entries().size();
    // The last step also reads the padding, which is never decoded.
    const qint64 end = last ? m_index.fileLength() : m_index.entries()[entry + 1];
    const qint64 wanted = last ? m_index.contentLength() - entry * step : step;

    m_window.clear();
    m_expanded.resize(end - start);
    if (!m_file.seek(start) || m_file.read(m_expanded.data(), m_expanded.size()) != m_expanded.size())
        throw Error(QStringLiteral("The book file is shorter than its index says, or could not be read: %1")
                        .arg(m_file.errorString()));
    if (!m_index.fits(entry, m_expanded))
        throw BookDamagedError();
    BookKeystream(m_key, m_iv, start).apply(m_expanded.data(), m_expanded.size());
    qsizetype text = m_expanded.size();
    if (last) {
        // The tag vouched for the padding too.
        text -= static_cast<unsigned char>(m_expanded.back());
    }
    QByteArray window;
    window.reserve(wanted);
    if (text < 0 || !decodeBookText(QByteArrayView(m_expanded).first(text), window) || window.size() != wanted)
        throw BookDamagedError(QStringLiteral("it does not match its index"));
    m_windowStart = entry * step;
    m_window = std::move(window);
}

} // namespace kovalin
