#pragma once

// A PDF opened by the reader's PDF worker from an encrypted copy in a temporary folder, as the
// viewer opens a stored book, for tests of the parts that show it.
#include "core/store/book_cipher.h"
#include "core/store/book_index.h"
#include "core/store/book_store.h"
#include "ui/viewer/document_service.h"

#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kovalin::test {

struct WorkerBook {
    explicit WorkerBook(const QByteArray &pdf, DocumentLimits limits = unhurriedLimits(),
                        std::shared_ptr<PdfWorkerLauncher> launcher = nullptr)
        : document(QStringLiteral(KOVALIN_PDF_WORKER_PATH), capture.log(), limits, std::move(launcher))
    {
        const BookKey key = BookKey::generate();
        const QString path = dir.filePath(QStringLiteral("book.enc"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encryptBook(pdf, key.key, key.iv));
        file.close();
        QObject::connect(&document, &DocumentService::opened, &document, [this] { opened = true; });
        QObject::connect(&document, &DocumentService::openFailed, &document, [this] { failed = true; });
        document.open(ReadableBook{path, key, BookIndex::build(path, key.key, key.iv)});
    }
    // Waits until the worker has the book open, or could not open it.
    bool waitUntilOpen()
    {
        return waitUntil([this] { return opened || failed; }, std::chrono::seconds(30)) && opened;
    }

    QTemporaryDir dir;
    LogCapture capture;
    DocumentService document;
    bool opened = false;
    bool failed = false;
};

} // namespace kovalin::test
