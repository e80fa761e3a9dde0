#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kovalin::test {

// The demo library service, run as its own process on a free loopback port for one test.
class DemoLibrary {
public:
    explicit DemoLibrary(const QStringList &extraArguments = {});
    ~DemoLibrary();

    const QString &origin() const { return m_origin; }
    // Signs a demo user in (blocking) and gives the auth token.
    QString login(const QString &userCode = QStringLiteral("1001"));
    // The PDF the service serves for a book the token's user has borrowed.
    QByteArray servedBook(const QString &token, const QString &contentCode);
    // The read tokens of every book download the service's journal still holds.
    QStringList readTokensSeen();
    // Lends the book to the token's user.
    void borrow(const QString &token, const QString &contentCode);
    // Replaces the service's faults with these rules (a JSON list; see kovalin-demo-library --help).
    void setFaults(const QByteArray &rules);
    // A blocking request to the service; gives the status and fills body.
    int request(const QByteArray &method, const QString &path, const QByteArray &body = {}, const QString &token = {},
                QByteArray *answer = nullptr);

private:
    QTemporaryDir m_data;
    QProcess m_process;
    QString m_origin;
};

} // namespace kovalin::test
