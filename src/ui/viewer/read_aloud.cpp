/*
 * Cuts a page's text into sentence-sized stretches and has the speech engine say them one at a
 * time, marking each in the view. start() enters a loop driven by signals: readPage() gets the
 * text or asks for it, pageTextReady() cuts it, sayCurrent() speaks a stretch, and the engine's
 * finished signal brings stretchSpoken() to the next stretch or page. Stretches are offsets into
 * the page's unchanged text, so marking and speaking use the same numbers. Late or repeated
 * signals are told apart by m_state, m_page and m_index, so these must be up to date before the
 * engine or the document is called.
 */
#include "ui/viewer/read_aloud.h"

#include "ui/viewer/document_service.h"
#include "ui/viewer/pdf_page_view.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kovalin {

namespace {

// The soft hyphen (U+00AD) is not a space to QChar, but it counts as blank here: it is trimmed
// from a stretch's ends, and a long word may be cut at it.
bool isBlank(QChar c)
{
    return c.isSpace() || c == QChar(0xad);
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// Where a line that stands alone ends: a title, a heading, a byline. Without a mark to end it,
// the sentence finder would run it into the next line. Such a line is short (under 60 % of the
// page's longest), does not end a sentence or a clause, and the next line starts anew (a capital
// or a digit).
QList<qsizetype> headingEnds(const QString &text)
{
    struct Line {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    QList<Line> lines;
    qsizetype start = 0;
    // Runs one past the last character, so that a last line without a break after it is closed
    // too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i)))
            continue;
        qsizetype first = start;
        qsizetype last = i;
        while (first < last && isBlank(text.at(first)))
            ++first;
        while (last > first && isBlank(text.at(last - 1)))
            --last;
        // Empty lines are left out, among them the one seen between the two characters of "\r\n",
        // so the "next line" below is the next one with content.
        if (last > first)
            lines.append({first, last});
        start = i + 1;
    }
    qsizetype longest = 0;
    for (const Line &line : std::as_const(lines))
        longest = std::max(longest, line.end - line.start);
    static const QString kEnds = QStringLiteral(".!?:;,\u2026\"\u201d)'");
    QList<qsizetype> ends;
    // The last line has no successor to judge by; the sentence finder's boundary at the end of the
    // text closes it.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const Line &line = lines.at(i);
        const QChar next = text.at(lines.at(i + 1).start);
        // Whole numbers keep the 60 % exact: with a longest line of 80, one of 47 characters
        // passes (470 < 480) and one of 48 does not.
        if ((line.end - line.start) * 10 < longest * 6 && !kEnds.contains(text.at(line.end - 1))
            && (next.isUpper() || next.isDigit()))
            ends.append(line.end);
    }
    return ends;
}

// Cuts [start, end) of text between words into stretches of at most maxLength; a word longer
// than that is cut where it must be.
void cutBetweenWords(const QString &text, int start, int end, int maxLength, QList<TextStretch> &into)
{
    // Expects a non-blank character at start and at end - 1, and maxLength of at least 1. With
    // "one two three" and 8, the cut moves back from 8 to the blank at 7, giving {0, 7} and then
    // {8, 5}.
    while (end - start > maxLength) {
        int cut = start + maxLength;
        while (cut > start && !isBlank(text.at(cut)))
            --cut;
        // No blank within reach: the word itself is cut. Left at start, the cut would make no
        // progress and the loop would not end.
        if (cut == start)
            cut = start + maxLength;
        // Keeps the cut's place before the blanks in front of it are trimmed; the next stretch is
        // looked for from here.
        int next = cut;
        while (cut > start && isBlank(text.at(cut - 1)))
            --cut;
        into.append({start, cut - start});
        while (next < end && isBlank(text.at(next)))
            ++next;
        start = next;
    }
    if (end > start)
        into.append({start, end - start});
}

} // namespace

QList<TextStretch> spokenStretches(const QString &text, int maxLength)
{
    // Line breaks become blanks, offset for offset: to the sentence finder a line break would
    // end a sentence.
    QString joined = text;
    for (QChar &c : joined) {
        if (isLineBreak(c) || c == u'\t')
            c = u' ';
    }
    // Needs the text with its line breaks, which joined no longer has. Both have the same length,
    // so the two sets of boundaries can be merged. "Preface\nIt was a long and quiet evening."
    // gives 7 from the heading and 40 from the finder, hence {0, 7} and {8, 32}.
    QList<qsizetype> boundaries = headingEnds(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, joined);
    for (qsizetype boundary = finder.toNextBoundary(); boundary != -1; boundary = finder.toNextBoundary())
        boundaries.append(boundary);
    // Each boundary ends one piece and begins the next, so they must ascend.
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

    QList<TextStretch> stretches;
    int from = 0;
    for (const qsizetype boundary : std::as_const(boundaries)) {
        int start = from;
        int end = int(boundary);
        // Moved on before trimming, so a piece that is skipped below is still passed.
        from = end;
        while (start < end && isBlank(joined.at(start)))
            ++start;
        while (end > start && isBlank(joined.at(end - 1)))
            --end;
        const auto begin = joined.cbegin() + start;
        // Also true for an empty range, which drops pieces that were nothing but blanks.
        if (std::none_of(begin, begin + (end - start), [](QChar c) { return c.isLetterOrNumber(); }))
            continue;
        // A maxLength of 0 or less is raised to 1, without which the cutting would not advance.
        cutBetweenWords(joined, start, end, std::max(1, maxLength), stretches);
    }
    return stretches;
}

QString spokenForm(const QString &stretch)
{
    // A word broken at a line's end keeps its hyphen: it may be a compound.
    static const QRegularExpression hyphenated(QStringLiteral("(\\p{L})-[ \\t]*[\\r\\n\\x{2028}]+\\s*(\\p{L})"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString spoken = stretch;
    // Must come before the blanks are merged, since the pattern looks for the line break:
    // "well-\nknown" becomes "well-known", where the other order would leave "well- known".
    spoken.replace(hyphenated, QStringLiteral("\\1-\\2"));
    spoken.replace(blanks, QStringLiteral(" "));
    return spoken.trimmed();
}

ReadAloud::ReadAloud(SpeechEngine *engine, PdfPageView &view, QObject *parent)
    : QObject(parent), m_engine(engine), m_view(view), m_rate(engine ? engine->rate() : 0.0)
{
    if (m_engine) {
        connect(m_engine, &SpeechEngine::finished, this, &ReadAloud::stretchSpoken);
        connect(m_engine, &SpeechEngine::stateChanged, this, &ReadAloud::engineStateChanged);
    }
}

ReadAloud::~ReadAloud()
{
    // Silences the engine and removes the mark. While reading, this uses the view, which is held
    // by plain reference and so must still exist.
    stop();
}

TextStretch ReadAloud::spoken() const
{
    if (m_index < 0 || m_index >= m_stretches.size())
        return {};
    return m_stretches.at(m_index);
}

// The member is set before the signal, so a slot that asks state() gets the new one.
void ReadAloud::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void ReadAloud::start()
{
    if (!m_engine || m_engine->state() == SpeechEngine::State::Unavailable) {
        Q_EMIT unavailable();
        return;
    }
    if (!m_view.document() || m_view.pageCount() == 0)
        return;
    stop();
    watchDocument();
    m_page = m_view.currentPage();
    m_from = m_view.caret();
    m_silentPages = 0;
    // Must precede readPage(): with the text at hand that calls pageTextReady() directly, which
    // does nothing while the state is Off.
    setState(State::Reading);
    Q_EMIT pageChanged(m_page);
    readPage();
}

// Failure and success share one slot, which looks the text up itself and counts a page without any
// as silent.
void ReadAloud::watchDocument()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_documentConnections))
        disconnect(connection);
    m_document = m_view.document();
    m_documentConnections = {
        connect(m_document, &DocumentService::pageTextRead, this, &ReadAloud::pageTextReady),
        connect(m_document, &DocumentService::pageTextFailed, this, &ReadAloud::pageTextReady),
        // Another book, or none: what was being read is gone.
        connect(m_document, &DocumentService::opened, this, &ReadAloud::stop),
        connect(m_document, &QObject::destroyed, this, &ReadAloud::stop),
    };
}

void ReadAloud::pause()
{
    if (m_state != State::Reading)
        return;
    setState(State::Paused);
    // While the text is awaited the engine has nothing to pause; the Paused state alone makes
    // sayCurrent() hold the stretch back.
    if (m_engine && !m_waitingForText)
        m_engine->pause();
}

void ReadAloud::resume()
{
    if (m_state != State::Paused)
        return;
    setState(State::Reading);
    // A stretch held back during the pause is said from its start; otherwise the engine goes on
    // where it paused. If the text is still awaited, its arrival starts the speaking.
    if (std::exchange(m_sayOnResume, false))
        sayCurrent();
    else if (m_engine && !m_waitingForText)
        m_engine->resume();
}

void ReadAloud::stop()
{
    const bool reading = m_state != State::Off;
    // Cleared before the engine is stopped: should it report finished from within stop(),
    // stretchSpoken() sees the index -1 and does not move on.
    m_stretches.clear();
    m_index = -1;
    m_waitingForText = false;
    m_sayOnResume = false;
    for (const QMetaObject::Connection &connection : std::as_const(m_documentConnections))
        disconnect(connection);
    m_documentConnections.clear();
    if (reading && m_engine)
        m_engine->stop();
    if (reading && m_view.document())
        m_view.markSpoken(m_page, 0, 0);
    setState(State::Off);
}

void ReadAloud::setRate(double rate)
{
    m_rate = std::clamp(rate, -1.0, 1.0);
    if (m_engine)
        m_engine->setRate(m_rate);
}

void ReadAloud::readPage()
{
    m_stretches.clear();
    m_index = -1;
    const QString *text = m_document ? m_document->text(m_page) : nullptr;
    // A page whose text the worker could not read, or that was read but not kept (the memory
    // for texts is full), has nothing to be read aloud.
    if (text || !m_document || m_document->isTextless(m_page) || m_document->textRuns(m_page)) {
        pageTextReady(m_page);
        return;
    }
    m_waitingForText = true;
    m_document->requestPageText(m_page);
}

void ReadAloud::pageTextReady(int page)
{
    // Texts of other pages are ignored, and so is a repeated signal for this page once its
    // stretches are set, which would start it over.
    if (m_state == State::Off || page != m_page || (!m_waitingForText && m_index >= 0))
        return;
    m_waitingForText = false;
    const QString *text = m_document ? m_document->text(page) : nullptr;
    m_stretches = text ? spokenStretches(*text) : QList<TextStretch>();
    // The caret counts for the first page only; later pages begin at 0.
    const int from = std::exchange(m_from, 0);
    // The first stretch ending after the caret, said whole. With {0, 7} and {8, 32}, a caret at 3
    // picks the first and one at 7 the second.
    m_index = int(std::find_if(m_stretches.cbegin(), m_stretches.cend(),
                               [from](const TextStretch &stretch) { return stretch.start + stretch.length > from; })
                  - m_stretches.cbegin());
    if (m_index >= m_stretches.size()) {
        // A caret behind the last stretch does not make the page a silent one.
        if (text && !m_stretches.isEmpty())
            m_silentPages = 0;
        else
            ++m_silentPages;
        nextPage();
        return;
    }
    m_silentPages = 0;
    sayCurrent();
}

void ReadAloud::sayCurrent()
{
    if (m_state == State::Paused) {
        m_sayOnResume = true;
        return;
    }
    const TextStretch stretch = spoken();
    // Looked up anew for each stretch; if the text is gone, reading stops without ended().
    const QString *text = m_document ? m_document->text(m_page) : nullptr;
    if (!text || !m_engine) {
        stop();
        return;
    }
    m_view.markSpoken(m_page, stretch.start, stretch.length);
    m_engine->say(spokenForm(text->mid(stretch.start, stretch.length)));
}

void ReadAloud::stretchSpoken()
{
    // An index of -1 means no stretch is current, as while a page's text is awaited.
    if (m_state == State::Off || m_index < 0)
        return;
    if (++m_index < m_stretches.size()) {
        sayCurrent();
        return;
    }
    nextPage();
}

void ReadAloud::nextPage()
{
    // Pages count from 0: in a book of 12, page 11 is the last (11 + 1 >= 12). The limit on silent
    // pages also bounds the recursion through readPage() when texts are at hand.
    if (m_page + 1 >= m_view.pageCount() || m_silentPages >= kMostSilentPages) {
        stop();
        Q_EMIT ended();
        return;
    }
    ++m_page;
    m_view.goToPage(m_page);
    Q_EMIT pageChanged(m_page);
    readPage();
}

void ReadAloud::engineStateChanged(SpeechEngine::State state)
{
    if (state != SpeechEngine::State::Unavailable || m_state == State::Off)
        return;
    // Stops first, so listeners to unavailable() find the state Off.
    stop();
    Q_EMIT unavailable();
}

} // namespace kovalin
