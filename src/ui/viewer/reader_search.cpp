/*
 * Finds a text in a document, starting at the page being read and wrapping round to the pages
 * before it. When all texts are kept, the hits are counted at once and the worker is asked only
 * for their boxes; otherwise pages go to it in batches, each sliceDone() sending the next.
 * m_ticket holds the latest request's number, and answers with another are dropped. m_hits stays
 * sorted by page, whatever order the answers come in, and m_currentHit is an index into it that
 * placeHits() shifts along.
 */
#include "ui/viewer/reader_search.h"

#include "core/document/document_messages.h"
#include "ui/texts.h"
#include "ui/viewer/document_service.h"

#include <algorithm>

namespace kovalin {

namespace {
// Pages in one request to the worker; it answers each and stops at the end of its time slice.
constexpr int kPagesPerRequest = 512;
} // namespace

ReaderSearch::ReaderSearch(QObject *parent) : QObject(parent) {}

ReaderSearch::~ReaderSearch()
{
    stop();
}

void ReaderSearch::start(DocumentService *document, const QString &text, int from)
{
    // Comes before the checks, so a start with no document or an empty text still clears the
    // previous search.
    stop();
    if (!document || document->pageCount() <= 0 || text.isEmpty())
        return;
    m_document = document;
    m_text = text;
    m_pages = document->pageCount();
    m_from = std::clamp(from, 0, m_pages - 1);
    m_next = 0;
    m_searching = true;
    m_connections = {
        connect(document, &DocumentService::pageSearched, this, &ReaderSearch::pageSearched),
        connect(document, &DocumentService::searchSliceDone, this, &ReaderSearch::sliceDone),
    };
    if (document->hasAllTexts())
        searchKeptTexts();
    else
        searchNextPages();
}

void ReaderSearch::stop()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    // Only work still outstanding is called off, so this must come before m_boxPages, m_document
    // and m_searching are reset. No hitsChanged is emitted for the cleared hits.
    if (m_document && (m_searching || !m_boxPages.isEmpty()))
        m_document->stopSearch();
    m_boxPages.clear();
    m_document.clear();
    m_text.clear();
    m_searching = false;
    m_boxesOnly = false;
    m_hits.clear();
    m_currentHit = -1;
}

void ReaderSearch::searchKeptTexts()
{
    // The count is final at once; the boxes of the pages with hits follow, nearest first.
    m_boxesOnly = true;
    QList<int> pagesWithHits;
    for (int position = 0; position < m_pages; ++position) {
        // With m_from 3 of 5 pages the order is 3, 4, 0, 1, 2. The text is dereferenced unchecked,
        // which relies on hasAllTexts() having been true.
        const int page = (m_from + position) % m_pages;
        const qsizetype found = document::findAll(*m_document->text(page), m_text).size();
        if (found == 0)
            continue;
        // One empty list of boxes per hit holds its place, so counting and stepping work before
        // the boxes arrive.
        placeHits(page, QList<QList<QRectF>>(found));
        pagesWithHits.append(page);
    }
    m_searching = false;
    m_next = m_pages;
    m_boxPages = pagesWithHits;
    emit hitsChanged(false);
    // Checked after the signal: a slot that calls stop() has emptied the list and cleared
    // m_document.
    if (!m_boxPages.isEmpty())
        m_ticket = m_document->search(m_text, m_boxPages);
}

void ReaderSearch::searchNextPages()
{
    if (!m_document || m_next >= m_pages) {
        m_searching = false;
        return;
    }
    QList<int> pages;
    // Begins at the first position not yet answered, not at the end of the last batch: if the
    // worker stopped after 200 pages, the next request starts at position 200.
    for (int position = m_next; position < m_pages && pages.size() < kPagesPerRequest; ++position)
        pages.append((m_from + position) % m_pages);
    m_ticket = m_document->search(m_text, pages);
}

// The inverse of (m_from + position) % m_pages. With m_from 3 of 5 pages, page 1 gives (1 - 3 + 5)
// % 5 = 3; adding m_pages keeps the sum from going negative.
int ReaderSearch::positionOf(int page) const
{
    return (page - m_from + m_pages) % m_pages;
}

// Replaces the page's hits, if it had some, and keeps the list sorted. Returns true only when this
// gave the search its first current hit.
bool ReaderSearch::placeHits(int page, const QList<QList<QRectF>> &hits)
{
    const auto first = std::lower_bound(m_hits.cbegin(), m_hits.cend(), page,
                                        [](const PdfHit &hit, int page) { return hit.page < page; });
    const auto after =
        std::upper_bound(first, m_hits.cend(), page, [](int page, const PdfHit &hit) { return page < hit.page; });
    const int at = int(first - m_hits.cbegin());
    const int had = int(after - first);
    m_hits.remove(at, had);
    for (qsizetype i = 0; i < hits.size(); ++i)
        m_hits.insert(at + i, PdfHit{page, hits[i]});
    // Hits behind the page move by the difference: if 2 hits at index 4 become 3, a current hit of
    // 7 becomes 8. One before or among those replaced keeps its index.
    const int added = int(hits.size()) - had;
    // The first page searched is the one being read, so the first hit found is the nearest.
    if (m_currentHit >= at + had)
        m_currentHit += added;
    else if (m_currentHit < 0 && !hits.isEmpty()) {
        m_currentHit = at;
        return true;
    }
    return false;
}

void ReaderSearch::pageSearched(quint64 ticket, int page, const QList<QList<QRectF>> &hits)
{
    if (ticket != m_ticket || page < 0 || page >= m_pages)
        return;
    // Answered pages leave the list, so a follow-up request asks only for the rest.
    if (m_boxesOnly)
        m_boxPages.removeOne(page);
    else
        m_next = std::max(m_next, positionOf(page) + 1);
    if (hits.isEmpty() && !m_boxesOnly)
        return;
    const bool revealed = placeHits(page, hits);
    // True when the current hit has just been chosen or its page's boxes have arrived.
    emit hitsChanged(revealed || (m_boxesOnly && m_currentHit >= 0 && m_hits[m_currentHit].page == page));
}

void ReaderSearch::sliceDone(quint64 ticket, int failedPage)
{
    if (ticket != m_ticket)
        return;
    if (m_boxesOnly) {
        // The hits of a page whose boxes cannot be had stay counted, without boxes.
        if (failedPage >= 0)
            m_boxPages.removeOne(failedPage);
        if (!m_boxPages.isEmpty())
            m_ticket = m_document->search(m_text, m_boxPages);
        return;
    }
    // A page the worker could not search within its limits is passed over.
    if (failedPage >= 0)
        m_next = std::max(m_next, positionOf(failedPage) + 1);
    searchNextPages();
    if (!m_searching)
        emit hitsChanged(false);
}

// The remainder is taken twice because % can be negative: from hit 0 of 5, a step of -1 gives (-1
// + 5) % 5 = 4. Without a current hit, forward begins at the first and backward at the last.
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
    if (!isActive())
        return {};
    // Hits are shown even while the search goes on, so the total may still grow; the index counts
    // from 0, the shown number from 1.
    if (!m_hits.isEmpty())
        return texts::searchHitOf(m_currentHit + 1, int(m_hits.size()));
    return isSearching() ? texts::searchSearching() : texts::searchNotFound();
}

} // namespace kovalin
