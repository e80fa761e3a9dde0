#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/viewer/pdf_page_view.h"
#include "ui/widgets/navigation_stack.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>

class QAbstractButton;
class QLabel;
class QStackedLayout;

namespace kovalin {

class BookReader;

// One downloaded book: read from its encrypted file as the view asks for it, by a worker process
// that can be ended whatever the book does to it, never copied in the clear, and shown in the
// reader (page 1 at zoom 1, zoom up to 3, held to where the book's
// largest page stays within kMaxPagePixels: a book of huge pages opens smaller and zooms in
// less). A book that cannot be opened, or is found damaged while reading, offers to be
// downloaded again.
class BookViewerPage : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookViewerPage)
public:
    BookViewerPage(Environment &env, BorrowItem book, QWidget *parent = nullptr);
    ~BookViewerPage() override;

    // What the body shows: the book being opened (or downloaded again), an error, or the reader.
    enum class Body { Loading, Error, Reader };
    Body bodyState() const { return m_state; }
    // The reason shown under the error's headline.
    QString errorText() const;
    // Offered with every error: deletes the book and fetches it again.
    QAbstractButton *downloadAgainButton() const { return m_downloadAgain; }
    BookReader *reader() const { return m_reader; }
    PdfPageView *view() const;
    DocumentService *document() const { return m_document; }
    const BorrowItem &book() const { return m_book; }

    // The view's bounds (see PdfPageView), kept here for those who know the page.
    static constexpr double kMaxPagePixels = PdfPageView::kMaxPagePixels;
    static constexpr double kMaxKeptPixels = PdfPageView::kMaxKeptPixels;
    double maxZoom() const;

Q_SIGNALS:
    void onlineRequested();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<> open(QPointer<BookViewerPage> page, Environment &env, QString contentCode);
    static QCoro::Task<> downloadAgain(QPointer<BookViewerPage> page, Environment &env, QString contentCode);
    void showDocument(ReadableBook book);
    void showError(const QString &headline, const QString &reason);
    void showLoading(const QString &text);
    void letGoOfTheBook();

    Environment &m_env;
    BorrowItem m_book;
    Body m_state = Body::Loading;
    QStackedLayout *m_body;
    QWidget *m_loadingPage;
    QLabel *m_loadingText;
    QWidget *m_errorPage;
    QLabel *m_errorHeadline;
    QLabel *m_error;
    QAbstractButton *m_downloadAgain;
    BookReader *m_reader;
    // The book's pages, from a worker process of its own.
    DocumentService *m_document;
    // The window's title before this page named the book in it.
    QString m_windowTitle;
};

// The state's name in diagnostics: "loading", "error" or "viewer".
QString toString(BookViewerPage::Body state);

} // namespace kovalin
