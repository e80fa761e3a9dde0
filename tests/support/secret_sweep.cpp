/*
 * Collects secrets, folders and texts first, then looks for each secret in every readable file and
 * text when run() is called. A credential is tried in each of its encoded forms, a piece of a book
 * only as its bytes. Hits carry labels and places, so a failure message made from them does not
 * repeat the secret's value.
 */
#include "secret_sweep.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace kovalin::test {

QList<QByteArray> secretForms(const QByteArray &secret)
{
    QList<QByteArray> forms{secret,
                            secret.toBase64(),
                            secret.toBase64(QByteArray::OmitTrailingEquals),
                            secret.toBase64(QByteArray::Base64UrlEncoding),
                            secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
                            secret.toPercentEncoding(),
                            secret.toHex()};
    // A token's three parts may leak one by one; the signature alone is enough to matter.
    if (secret.count('.') == 2)
        forms << secret.mid(secret.lastIndexOf('.') + 1);
    // Forms can coincide: nine bytes make twelve base64 characters without padding, so the padded
    // and unpadded forms are the same and one is kept.
    QList<QByteArray> distinct;
    for (const QByteArray &form : forms)
        if (form.size() >= 8 && !distinct.contains(form))
            distinct << form;
    return distinct;
}

void SecretSweep::addSecret(const QString &label, const QByteArray &value)
{
    if (value.size() >= 8)
        m_secrets.append({label, value});
}

void SecretSweep::addBookContent(const QString &label, const QByteArray &content)
{
    constexpr qsizetype kStretch = 64;
    constexpr int kStretches = 16;
    if (content.size() < kStretch)
        return;
    for (int i = 0; i < kStretches; ++i) {
        // Spreads the starts evenly from the first byte to the last full stretch: for 1000 bytes
        // they are 0, 62, 124 and so on up to 936. The multiplication comes before the division,
        // or rounding would pull the later starts forward.
        const qsizetype at = (content.size() - kStretch) * i / (kStretches - 1);
        m_secrets.append({QStringLiteral("%1 (bytes %2 to %3)").arg(label).arg(at).arg(at + kStretch),
                          content.mid(at, kStretch), true});
    }
}

void SecretSweep::addSecretsOfStore(const QString &secretsFile)
{
    QFile file(secretsFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QByteArray text = it.value().toString().toUtf8();
        addSecret(it.key(), text);
        // Book keys are kept as base64 text; the bytes they stand for are the real secret.
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        // A value that is not strict base64 yields no bytes and is looked for as text alone.
        if (decoded && it.key().startsWith(QLatin1String("encrypt_key_")))
            addSecret(it.key() + QStringLiteral(" (bytes)"), *decoded);
    }
    allowFile(secretsFile);
}

void SecretSweep::allowFile(const QString &path)
{
    m_allowed << QFileInfo(path).absoluteFilePath();
}

void SecretSweep::addFolder(const QString &folder)
{
    m_folders << folder;
}

void SecretSweep::addText(const QString &name, const QByteArray &text)
{
    m_texts.append({name, text});
}

void SecretSweep::search(const QString &where, const QByteArray &content, QList<SecretHit> &hits) const
{
    for (const Secret &secret : m_secrets)
        for (const QByteArray &form : secret.raw ? QList<QByteArray>{secret.value} : secretForms(secret.value))
            if (content.contains(form)) {
                hits.append({where, secret.label});
                // One form is enough: a secret gives at most one hit per file or text.
                break;
            }
}

QList<SecretHit> SecretSweep::run() const
{
    QList<SecretHit> hits;
    // Counts afresh on each run; files that are allowed or cannot be opened are left out of the
    // number.
    m_filesSearched = 0;
    for (const QString &folder : m_folders) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = QFileInfo(files.next()).absoluteFilePath();
            // Compares absolute paths as text, which is why allowFile() makes its path absolute
            // too.
            if (m_allowed.contains(path))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++m_filesSearched;
            search(path, file.readAll(), hits);
        }
    }
    for (const auto &[name, text] : m_texts)
        search(name, text, hits);
    return hits;
}

QString describe(const QList<SecretHit> &hits)
{
    QStringList lines;
    for (const SecretHit &hit : hits)
        lines << hit.what + QStringLiteral(" in ") + hit.where;
    return lines.join(u'\n');
}

} // namespace kovalin::test
