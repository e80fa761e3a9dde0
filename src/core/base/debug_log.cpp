#include "core/base/debug_log.h"

#include "core/base/control_text.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdio>

namespace kovalin {

void DebugLog::setStderrEnabled(bool enabled)
{
    QMutexLocker lock(&m_mutex);
    m_stderr = enabled;
}

bool DebugLog::setFile(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_file.close();
    m_file.setFileName(path);
    // The log names every borrowed book: owner-only from the start, and tightened when an
    // earlier run left it open to others. A device or pipe named as the log is left as it is.
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, ownerOnly))
        return false;
    if (QFileInfo(path).isFile())
        m_file.setPermissions(ownerOnly);
    return true;
}

void DebugLog::addSink(Sink sink)
{
    QMutexLocker lock(&m_mutex);
    m_sinks.push_back(std::move(sink));
}

void DebugLog::write(const QLoggingCategory &category, const QString &text)
{
    if (!category.isInfoEnabled())
        return;
    const Line line{QString::fromLatin1(category.categoryName()), text};
    QMutexLocker lock(&m_mutex);
    if (m_stderr || m_file.isOpen()) {
        // One entry is one line, whatever the text holds: a code or title from the library with a
        // line break in it could otherwise forge entries, or reach the terminal of whoever reads.
        const QByteArray formatted = (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' ' + line.category
                                      + QStringLiteral(": ") + escapeControls(text) + u'\n')
                                         .toUtf8();
        if (m_stderr) {
            std::fwrite(formatted.constData(), 1, size_t(formatted.size()), stderr);
            std::fflush(stderr);
        }
        if (m_file.isOpen()) {
            m_file.write(formatted);
            m_file.flush();
        }
    }
    for (const auto &sink : m_sinks)
        sink(line);
}

} // namespace kovalin
