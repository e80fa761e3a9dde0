#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/viewer/pdf_page_view.h"
#include "ui/widgets/navigation_stack.h"

#include <QBuffer>
#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <memory>

class QLabel;
class QPdfDocument;
class QStackedLayout;

namespace kovalin {

// One downloaded book: decrypted anew each time the page is made, and shown in the reader's page
// view (page 1 at zoom 1, zoom up to 3, held to where the book's largest page stays within
// kMaxPagePixels: a book of huge pages opens smaller and zooms in less).
class BookViewerPage : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookViewerPage)
public:
    BookViewerPage(Environment &env, BorrowItem book, QWidget *parent = nullptr);
    ~BookViewerPage() override;

    // "loading", "error" or "viewer".
    QString bodyState() const { return m_state; }
    QString errorText() const;
    PdfPageView *view() const { return m_view; }
    QPdfDocument *document() const { return m_document; }
    const BorrowItem &book() const { return m_book; }

    // The view's bounds (see PdfPageView), kept here for those who know the page.
    static constexpr double kMaxPagePixels = PdfPageView::kMaxPagePixels;
    static constexpr double kMaxKeptPixels = PdfPageView::kMaxKeptPixels;
    double maxZoom() const;

Q_SIGNALS:
    void onlineRequested();

private:
    static QCoro::Task<> decrypt(QPointer<BookViewerPage> page, Environment &env, QString contentCode);
    void showDocument(QByteArray pdf);
    void showError(const QString &text);
    void updatePageLabel();

    BorrowItem m_book;
    QString m_state;
    QStackedLayout *m_body;
    QLabel *m_error;
    QLabel *m_pageLabel;
    PdfPageView *m_view;
    QPdfDocument *m_document;
    // QtPdf reads from this device for as long as the document lives; the book stays in memory
    // so that no file handle keeps the decrypted copy busy.
    QBuffer m_buffer;
    QByteArray m_bytes;
};

} // namespace kovalin
