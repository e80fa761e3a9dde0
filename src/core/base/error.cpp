/*
 * Builds the program's error texts and brings caught exceptions, rethrown to learn their type,
 * into one printable form.
 */
#include "core/base/error.h"

namespace kovalin {

// m_what is built through text(), so it must stay declared after m_message and m_kind.
Error::Error(QString message, QString kind)
    : m_message(std::move(message)), m_kind(std::move(kind)), m_what(text().toStdString())
{
}

QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->text();
    return QStringLiteral("Exception: ") + QString::fromLocal8Bit(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Exception: unknown error");
    }
}

} // namespace kovalin
