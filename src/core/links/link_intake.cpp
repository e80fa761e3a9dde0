#include "core/links/link_intake.h"

#include "core/base/error.h"
#include "core/base/fixed_log_lines.h"
#include "core/base/log_categories.h"

#include <QRegularExpression>
#include <QTimer>

namespace kovalin {

namespace {
}

QUrl parseLink(const QString &text)
{
    QUrl url(text, QUrl::TolerantMode);
    if (url.isValid())
        return url;
    // Qt's message quotes the input ("; source was ...") and sometimes a character of it
    // in parentheses; keep only its own words.
    QString message = url.errorString();
    message = message.left(message.indexOf(QLatin1String("; source was")));
    message.remove(QRegularExpression(QStringLiteral(R"(\s*\([^)]*['"][^)]*\))")));
    throw FormatError(message.trimmed().isEmpty() ? QStringLiteral("Invalid URI") : message.trimmed());
}

LinkIntake::LinkIntake(DebugLog &log, std::optional<QString> startLink, QObject *parent)
    : QObject(parent), m_log(log), m_startLink(std::move(startLink))
{
}

void LinkIntake::receive(const QString &text)
{
    if (m_open) {
        publish(text);
        return;
    }
    if (m_held)
        m_log.write(lcLinks(), QStringLiteral("A held link was dropped: a newer one arrived before it was handled"));
    m_held = text;
}

void LinkIntake::open()
{
    if (m_open)
        return;
    m_open = true;
    if (m_startLink)
        publish(*std::exchange(m_startLink, std::nullopt));
    if (m_held)
        publish(*std::exchange(m_held, std::nullopt));
}

void LinkIntake::publish(const QString &text)
{
    // Receivers react in a step of their own, never inside the call that handed the link in,
    // and in the order the links came.
    QTimer::singleShot(0, this, [this, text] {
        QUrl link;
        try {
            link = parseLink(text);
        } catch (const Error &error) {
            m_log.write(lcLinks(), fixedlog::kLinkNotParsed + error.text());
            return;
        }
        Q_EMIT linkReceived(link);
    });
}

} // namespace kovalin
