#include "ui/viewer/reader_search.h"

#include "ui/texts.h"

#include <QElapsedTimer>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfSearchModel>

#include <algorithm>

namespace kovalin {

namespace {
// Searching gives the event loop back this often.
constexpr int kSliceMs = 20;
} // namespace

ReaderSearch::ReaderSearch(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ReaderSearch::searchSomePages);
}

ReaderSearch::~ReaderSearch() = default;

void ReaderSearch::start(QPdfDocument *document, const QString &text, int from)
{
    m_timer.stop();
    // A model for each text: in Qt 6.4 the model starts a timer of its own for every new text
    // and never stops the previous one.
    m_model.reset();
    m_hits.clear();
    m_currentHit = -1;
    m_pagesSearched = 0;
    m_document = document;
    if (document && document->pageCount() > 0 && !text.isEmpty()) {
        m_model = std::make_unique<QPdfSearchModel>();
        m_model->setDocument(document);
        m_model->setSearchString(text);
        m_from = std::clamp(from, 0, document->pageCount() - 1);
        m_timer.start();
    }
}

void ReaderSearch::stop()
{
    m_timer.stop();
    m_model.reset();
    m_hits.clear();
    m_currentHit = -1;
}

bool ReaderSearch::step(int step)
{
    const int count = int(m_hits.size());
    if (count == 0)
        return false;
    m_currentHit = m_currentHit < 0 ? (step > 0 ? 0 : count - 1) : ((m_currentHit + step) % count + count) % count;
    return true;
}

QString ReaderSearch::status() const
{
    if (!m_model)
        return {};
    if (!m_hits.isEmpty())
        return texts::searchHitOf(m_currentHit + 1, int(m_hits.size()));
    return isSearching() ? texts::searchSearching() : texts::searchNotFound();
}

void ReaderSearch::searchSomePages()
{
    // The model would fill itself a page every 100 ms from page 1; asking page by page from
    // the page being read shows the nearest hit at once and tells when the book is done.
    if (!m_model || !m_document) {
        m_timer.stop();
        return;
    }
    const int pages = m_document->pageCount();
    const bool hadCurrent = m_currentHit >= 0;
    QElapsedTimer slice;
    slice.start();
    while (m_pagesSearched < pages && slice.elapsed() < kSliceMs) {
        const int page = (m_from + m_pagesSearched) % pages;
        ++m_pagesSearched;
        const QList<QPdfLink> found = m_model->resultsOnPage(page);
        if (found.isEmpty())
            continue;
        const auto after = std::upper_bound(m_hits.cbegin(), m_hits.cend(), page,
                                            [](int page, const PdfHit &hit) { return page < hit.page; });
        const int at = int(after - m_hits.cbegin());
        for (qsizetype i = 0; i < found.size(); ++i)
            m_hits.insert(at + i, PdfHit{page, found[i].rectangles()});
        // The first page searched is the one being read, so the first hit found is the nearest.
        if (m_currentHit >= at)
            m_currentHit += int(found.size());
        else if (m_currentHit < 0)
            m_currentHit = at;
    }
    if (m_pagesSearched >= pages)
        m_timer.stop();
    emit hitsChanged(!hadCurrent && m_currentHit >= 0);
}

} // namespace kovalin
