#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/widgets/navigation_stack.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <memory>

class QAbstractButton;
class QIODevice;
class QLabel;
class QPdfDocument;
class QPdfView;
class QStackedLayout;

namespace kovalin {

// One downloaded book: read from its encrypted file as the view asks for it, and shown in a PDF view
// (pages one below another, 4 apart, page 1 at zoom 1, zoom up to 3). The view draws each page
// as one image at the current zoom, so the zoom is also held to where the book's largest page
// stays within kMaxPagePixels: a book of huge pages opens smaller and zooms in less.
class BookViewerPage : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookViewerPage)
public:
    BookViewerPage(Environment &env, BorrowItem book, QWidget *parent = nullptr);
    ~BookViewerPage() override;

    // "loading", "error" or "viewer".
    QString bodyState() const { return m_state; }
    // The reason shown under the error's headline.
    QString errorText() const;
    // Offered with every error: deletes the book and fetches it again.
    QAbstractButton *downloadAgainButton() const { return m_downloadAgain; }
    QPdfView *view() const { return m_view; }
    QPdfDocument *document() const { return m_document; }
    const BorrowItem &book() const { return m_book; }

    // The most device pixels one page's image may have: 64 million, 256 MB as ARGB. An A4 or
    // letter page at zoom 3 needs 8 million at a device pixel ratio of 1 and 32 million at 2,
    // so ordinary books keep the whole zoom range on every common screen.
    static constexpr double kMaxPagePixels = 64.0 * 1024 * 1024;
    // The most device pixels of page images the view may keep at once, 1 GB as ARGB: more than
    // the view's own limit of 21 pages holds of an A4 book at zoom 3 at a ratio of 1.
    static constexpr double kMaxKeptPixels = 256.0 * 1024 * 1024;
    // The highest zoom at which the largest page stays within kMaxPagePixels on this screen;
    // below 1 for a book of huge pages, and it may be below the usual least zoom.
    double maxZoom() const;

Q_SIGNALS:
    void onlineRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    static QCoro::Task<> open(QPointer<BookViewerPage> page, Environment &env, QString contentCode);
    static QCoro::Task<> downloadAgain(QPointer<BookViewerPage> page, Environment &env, QString contentCode);
    void showDocument(std::shared_ptr<QIODevice> device);
    void showError(const QString &headline, const QString &reason);
    void showLoading(const QString &text);
    void zoomBy(double factor);
    void setZoom(double zoom);
    double pixelsPerPoint() const;
    void keepRenderedPagesBounded();
    void updatePageLabel();

    Environment &m_env;
    BorrowItem m_book;
    QString m_state;
    QStackedLayout *m_body;
    QLabel *m_loadingText;
    QWidget *m_errorPage;
    QLabel *m_errorHeadline;
    QLabel *m_error;
    QAbstractButton *m_downloadAgain;
    QLabel *m_pageLabel;
    QPdfView *m_view;
    QPdfDocument *m_document;
    // QtPdf reads the book from this device for as long as the document lives.
    std::shared_ptr<QIODevice> m_device;
    // Every page's size in points, for the zoom bound.
    QList<QSizeF> m_pageSizes;
    // The pages the view may hold an image of since it last dropped them, with their pixels.
    QHash<int, double> m_keptPages;
};

} // namespace kovalin
