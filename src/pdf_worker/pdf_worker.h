#pragma once

#include "core/document/document_messages.h"

#include <QIODevice>
#include <QImage>
#include <QPdfDocument>

#include <functional>
#include <memory>

namespace kovalin {

// The PDF engine's side of the reader: one book, opened from its encrypted file, answering the
// reader's requests one at a time. Everything the engine may take long over or fail at happens
// here, in a process the reader can end.
class PdfWorker {
public:
    using Send = std::function<void(const document::ReplyFrame &)>;

    PdfWorker();
    ~PdfWorker();
    PdfWorker(const PdfWorker &) = delete;
    PdfWorker &operator=(const PdfWorker &) = delete;

    // Answers with one reply, or one a page for a search.
    void handle(const document::Request &request, const Send &send);

private:
    document::Reply open(const document::Open &request);
    document::Reply pageSizes(const document::PageSizes &request);
    document::Reply render(const document::Render &request);
    document::Reply pageText(const document::PageText &request);
    document::Reply select(const document::Select &request);
    document::Reply select(const document::SelectText &request);
    document::Reply outline(const document::Outline &request);
    void search(const document::Search &request, const Send &send);
    static document::Selected selectionOf(int page, const QPdfSelection &selection);
    bool hasPage(int page) const;
    bool isDamaged() const;

    std::unique_ptr<QIODevice> m_device;
    QImage m_image;
    QPdfDocument m_document;
};

} // namespace kovalin
