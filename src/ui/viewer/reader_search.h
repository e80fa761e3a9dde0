#pragma once

#include "ui/viewer/pdf_page_view.h"

#include <QList>
#include <QObject>
#include <QPointer>

namespace kovalin {

class DocumentService;

// A search through a book's text for the reader, from the page being read to the end and then
// from the start, so the nearest hit comes first. The worker searches a slice of pages at a time
// and a newer search, stop() or the reader's leaving drops the rest; once every page's text has
// come back, searching again is done here from those texts, and only the boxes of the hits are
// asked of the worker.
class ReaderSearch : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReaderSearch)
public:
    explicit ReaderSearch(QObject *parent = nullptr);
    ~ReaderSearch() override;

    // Searches the document (not owned) for the text from the page `from`, letting go of any
    // earlier search; an empty text or a document without pages searches nothing.
    void start(DocumentService *document, const QString &text, int from);
    // Lets go of the search and its hits.
    void stop();

    // A text is being searched for, or was.
    bool isActive() const { return !m_text.isEmpty(); }
    // Pages remain to be searched: the count is not final yet.
    bool isSearching() const { return m_searching; }
    // Sorted by page. A hit whose boxes have not come yet has none.
    const QList<PdfHit> &hits() const { return m_hits; }
    // Index into hits(), or -1.
    int currentHit() const { return m_currentHit; }
    // Moves the current hit by step, round the ends; false without hits.
    bool step(int step);
    // "3 / 17", "Mencari…" until a first hit, "Tidak ditemukan", or empty without a search.
    QString status() const;

signals:
    // The hits or the current one changed; reveal when the current hit is one to show.
    void hitsChanged(bool reveal);

private:
    void searchKeptTexts();
    void searchNextPages();
    void pageSearched(quint64 ticket, int page, const QList<QList<QRectF>> &hits);
    void sliceDone(quint64 ticket, int failedPage);
    // Where the page stands in the search's order.
    int positionOf(int page) const;
    // Puts a page's hits in place of what it had; true when the current hit is new.
    bool placeHits(int page, const QList<QList<QRectF>> &hits);

    QPointer<DocumentService> m_document;
    QList<QMetaObject::Connection> m_connections;
    QString m_text;
    int m_from = 0;
    int m_pages = 0;
    // The position in the order of the first page not searched yet.
    int m_next = 0;
    quint64 m_ticket = 0;
    bool m_searching = false;
    // Searching kept texts: the worker is only asked for the boxes of these pages' hits.
    bool m_boxesOnly = false;
    QList<int> m_boxPages;
    QList<PdfHit> m_hits;
    int m_currentHit = -1;
};

} // namespace kovalin
