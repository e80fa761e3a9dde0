#pragma once

#include <QString>

#include <exception>
#include <string>

namespace kovalin {

// An error that carries a message and the short name of its kind. Its text form
// ("Exception: message", "FormatException: message", ...) is what the debug log and
// the screens show, so a message must never quote a secret or a link.
class Error : public std::exception {
public:
    explicit Error(QString message, QString kind = QStringLiteral("Exception"));

    const QString &message() const noexcept { return m_message; }
    const QString &kind() const noexcept { return m_kind; }
    QString text() const { return m_kind + QStringLiteral(": ") + m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    QString m_kind;
    std::string m_what;
};

// Input that does not have the expected form (a token, a record, a link).
class FormatError : public Error {
public:
    explicit FormatError(QString message) : Error(std::move(message), QStringLiteral("FormatException")) {}
};

// The text form of any caught error, for every log line and screen that shows one.
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);

} // namespace kovalin
