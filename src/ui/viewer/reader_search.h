#pragma once

#include "ui/viewer/pdf_page_view.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QPdfDocument;
class QPdfSearchModel;

namespace kovalin {

// A search through a document's text for the reader: the pages are searched in slices that
// give the event loop back, from the page being read to the end and then from the start, so the
// nearest hit comes first and a long book stays responsive while the hits come in.
class ReaderSearch : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReaderSearch)
public:
    explicit ReaderSearch(QObject *parent = nullptr);
    ~ReaderSearch() override;

    // Searches the document (not owned) for the text from the page `from`, letting go of any
    // earlier search; an empty text or a document without pages searches nothing.
    void start(QPdfDocument *document, const QString &text, int from);
    // Lets go of the search and its hits.
    void stop();

    // A text is being searched for, or was.
    bool isActive() const { return m_model != nullptr; }
    // Pages remain to be searched.
    bool isSearching() const { return m_timer.isActive(); }
    // Sorted by page.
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
    void searchSomePages();

    QPointer<QPdfDocument> m_document;
    std::unique_ptr<QPdfSearchModel> m_model;
    QTimer m_timer;
    int m_from = 0;
    int m_pagesSearched = 0;
    QList<PdfHit> m_hits;
    int m_currentHit = -1;
};

} // namespace kovalin
