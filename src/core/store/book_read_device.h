#pragma once

#include "core/store/book_index.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <atomic>

namespace kovalin {

// A book's content, read from its encrypted file on demand and in any order, so that a
// viewer can show it without a decrypted copy on the disk. Decrypts one index step at a
// time and keeps the last such window for the reads that follow it.
class BookReadDevice : public QIODevice {
    Q_OBJECT
public:
    BookReadDevice(const QString &bookFile, const QByteArray &key, const QByteArray &iv, BookIndex index,
                   QObject *parent = nullptr);
    ~BookReadDevice() override;

    // Read-only. Fails, with errorString() set, when the file is missing or its length is
    // not the one the index was made for, or for a key or IV of the wrong size.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_index.contentLength(); }
    // A stretch read so far did not fit its tag (or did not decode): the file changed since its
    // index was made. Every read fails from then on.
    bool isDamaged() const { return m_damaged; }

Q_SIGNALS:
    // Once, for the first damaged stretch; from the thread that read it.
    void damageFound();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void loadWindow(qint64 position);

    QFile m_file;
    QByteArray m_key;
    QByteArray m_iv;
    BookIndex m_index;
    qint64 m_windowStart = 0;
    QByteArray m_window; // decoded content from m_windowStart
    QByteArray m_expanded;
    std::atomic_bool m_damaged = false;
};

} // namespace kovalin
