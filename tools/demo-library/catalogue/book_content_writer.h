#pragma once

#include "catalogue/book.h"

#include <QString>

#include <cstdint>
#include <string>

namespace kovalin::demo {

// Writes each book's PDF and cover into one folder, keeping files an earlier run left there.
// Needs a QGuiApplication: QPdfWriter and text painting use the platform's fonts.
class BookContentWriter {
public:
    explicit BookContentWriter(QString folder);

    // Sets the book's file paths, writing whichever file is missing. Throws std::runtime_error.
    void write(Book &book) const;

    // The fixed parts of a synthetic PDF of the given total size, around `paddingSize` random bytes.
    struct SyntheticLayout {
        std::string head;
        std::uint64_t paddingSize = 0;
        std::string tail;
        std::uint64_t total() const { return head.size() + paddingSize + tail.size(); }
    };
    static SyntheticLayout syntheticLayout(const Book &book, std::uint64_t size);

private:
    void writePdf(const Book &book, const QString &path) const;
    void writeSyntheticPdf(const Book &book, const QString &path) const;
    void writeCover(const Book &book, const QString &path) const;

    QString m_folder;
};

} // namespace kovalin::demo
