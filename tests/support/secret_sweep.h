#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kovalin::test {

// A secret to look for, with a label that names it without showing it.
struct Secret {
    QString label;
    QByteArray value;
    // Looked for as it is only: a book's bytes, not a credential that travels encoded.
    bool raw = false;
};

// Where a secret showed up: a file's path or a text's name, and which form of which secret.
struct SecretHit {
    QString where;
    QString what;
};

// The forms a secret can leak in: as it is, base64 (standard and URL-safe, with and without
// padding), percent-encoded, and hex.
QList<QByteArray> secretForms(const QByteArray &secret);

// Every store of the secret store (or the file store's file) holds secrets on purpose; every
// other file under the folders, and every named text (logs, a program's output), must not.
// Secrets shorter than 8 bytes are skipped: they would match by chance.
class SecretSweep {
public:
    void addSecret(const QString &label, const QByteArray &value);
    // A book in the clear: stretches of it spread over its length, each enough to tell a copy,
    // whole or in part, from chance.
    void addBookContent(const QString &label, const QByteArray &content);
    // The secret store's own secrets: every value in its JSON file, labelled by its key.
    void addSecretsOfStore(const QString &secretsFile);
    void allowFile(const QString &path);
    void addFolder(const QString &folder);
    void addText(const QString &name, const QByteArray &text);

    QList<SecretHit> run() const;
    int filesSearched() const { return m_filesSearched; }
    int secretCount() const { return int(m_secrets.size()); }

private:
    void search(const QString &where, const QByteArray &content, QList<SecretHit> &hits) const;

    QList<Secret> m_secrets;
    QStringList m_allowed;
    QStringList m_folders;
    QList<QPair<QString, QByteArray>> m_texts;
    mutable int m_filesSearched = 0;
};

// A readable list for a failure message: where and what, never the secret itself.
QString describe(const QList<SecretHit> &hits);

} // namespace kovalin::test
