/*
 * Lists the downloaded books as a grid of cards and opens the chosen one in a viewer page. A
 * reload shows a waiting page at once and queues one load, which fetches the list, replaces the
 * cards and lets layoutGrid place them. Two shared values keep this in order: _isOpening holds the
 * cards back while a book opens, and m_loads marks which load is the newest. The coroutines can
 * outlive the page, so they hold a QPointer to it and test that after a wait before touching
 * members.
 */
#include "ui/offline/local_pdf_list_page.h"

#include "core/async/task_runner.h"
#include "ui/offline/pdf_viewer_page.h"
#include "ui/shell/my_home_page.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/widgets/overlay_dialog.h"
#include "ui/widgets/spinner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kovalin {

namespace {

constexpr int kSpacing = 8;
// Width over height of a cell: one 130 pixels wide is 200 high.
constexpr double kCellRatio = 0.65;
// Taken from the bottom of the card's height; the cover gets what is left above it.
constexpr int kCaptionHeight = 60;
const QString kOnlineTooltip = QStringLiteral("Klik disini untuk kembali mode Online");
const QString kNoNetwork = QStringLiteral("Pastikan terhubung ke internet untuk kembali ke mode online");


// One book on the shelf: its cover (a book icon until a stored cover arrives), its title and
// author. Reachable from the keyboard and named for screen readers.
class BookCard : public QWidget {
public:
    // The callback gets a copy of the book, so the card may be deleted while that book is being
    // opened.
    BookCard(BorrowItem book, std::function<void(BorrowItem)> open, QWidget *parent)
        : QWidget(parent), m_book(std::move(book)), m_open(std::move(open))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_book.title + QStringLiteral(", ") + m_book.author);
        setToolTip(m_book.title);
    }
    const BorrowItem &book() const { return m_book; }
    void setCover(const QPixmap &cover)
    {
        m_cover = cover;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.setClipPath(shape);
        p.fillRect(rect(), palette().color(QPalette::AlternateBase));
        // A card lower than the caption would give a negative height; it gets an empty cover area
        // instead.
        const QRect coverArea(0, 0, width(), std::max(0, height() - kCaptionHeight));
        if (!m_cover.isNull()) {
            // The cover fills the area and keeps its proportions; what sticks out on the right or
            // at the bottom is cut. A square cover of 100 in an area of 130 by 140 is scaled to
            // 140 by 140 and loses 10 pixels of its width.
            p.drawPixmap(coverArea, m_cover.scaled(coverArea.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation),
                         QRect(QPoint(0, 0), coverArea.size()));
        } else {
            const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
            icon.paint(&p, QRect(coverArea.center() - QPoint(20, 20), QSize(40, 40)));
        }
        const QRect caption(8, coverArea.bottom() + 4, width() - 16, kCaptionHeight - 8);
        QFont titleFont = font();
        titleFont.setPixelSize(12);
        titleFont.setBold(true);
        p.setFont(titleFont);
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics titleMetrics(titleFont);
        // Two lines at most, the second cut off with an ellipsis.
        QString first = m_book.title;
        QString second;
        if (titleMetrics.horizontalAdvance(first) > caption.width()) {
            int cut = first.size();
            // Drops one character at a time until the first line fits the caption's width.
            while (cut > 0 && titleMetrics.horizontalAdvance(first.left(cut)) > caption.width())
                --cut;
            const int space = int(first.left(cut).lastIndexOf(u' '));
            // Goes back to the last space so that no word is split. A line without one stays cut
            // inside its word, and a space at position 0 is passed over because it would leave the
            // first line empty.
            if (space > 0)
                cut = space;
            // The rest begins with the space the title was broken at; trimming keeps the second
            // line flush with the first.
            second = titleMetrics.elidedText(first.mid(cut).trimmed(), Qt::ElideRight, caption.width());
            first = first.left(cut);
        }
        p.drawText(QRect(caption.left(), caption.top(), caption.width(), titleMetrics.height()), Qt::AlignLeft, first);
        int y = caption.top() + titleMetrics.height();
        if (!second.isEmpty()) {
            p.drawText(QRect(caption.left(), y, caption.width(), titleMetrics.height()), Qt::AlignLeft, second);
            y += titleMetrics.height();
        }
        QFont authorFont = font();
        authorFont.setPixelSize(10);
        p.setFont(authorFont);
        p.setPen(Qt::gray);
        const QFontMetrics authorMetrics(authorFont);
        p.drawText(QRect(caption.left(), y + 2, caption.width(), authorMetrics.height()), Qt::AlignLeft,
                   authorMetrics.elidedText(m_book.author, Qt::ElideRight, caption.width()));
        if (hasFocus()) {
            // The rounded clip lies half a pixel inside the edge and would shave the outer side of
            // the two-pixel focus ring.
            p.setClipping(false);
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A press that is dragged off the card before its release opens nothing.
        if (rect().contains(event->position().toPoint()))
            m_open(m_book);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            m_open(m_book);
            return;
        }
        // Arrow keys move through the grid: left and right by one card, up and down by a row.
        const QList<BookCard *> cards = parentWidget()->findChildren<BookCard *>(QString(), Qt::FindDirectChildrenOnly);
        // Children come in the order they were made, which is the list's order, so an index here
        // is a place in the grid. The grid must hold nothing but cards for this to stay true.
        const qsizetype at = cards.indexOf(this);
        qsizetype columns = 0;
        // The row length is read from the layout itself: the cards level with the first one make
        // up a row. With four of them, Down from index 5 goes to 9 and Up goes to 1.
        for (const BookCard *card : cards)
            columns += card->y() == cards.first()->y() ? 1 : 0;
        qsizetype target = -1;
        switch (event->key()) {
        case Qt::Key_Left: target = at - 1; break;
        case Qt::Key_Right: target = at + 1; break;
        case Qt::Key_Up: target = at - columns; break;
        case Qt::Key_Down: target = at + columns; break;
        default: QWidget::keyPressEvent(event); return;
        }
        // A step past either end leaves the focus where it is. Left from the start of a row goes
        // to the end of the row above, as the index simply falls by one.
        if (target >= 0 && target < cards.size())
            cards[target]->setFocus(Qt::OtherFocusReason);
    }

private:
    BorrowItem m_book;
    std::function<void(BorrowItem)> m_open;
    QPixmap m_cover;
};

// Runs once for each new card. A missing file leaves the icon, and so does an unreadable one,
// since its pixmap is null and paintEvent tests for that.
QCoro::Task<> loadCover(QPointer<BookCard> card, Environment &env)
{
    if (!card)
        co_return;
    const QString code = card->book().contentCode;
    std::optional<QString> file;
    try {
        file = storage::existingCoverFile(env.paths, code);
    } catch (...) {
        co_return; // the card keeps its icon
    }
    if (card && file)
        card->setCover(QPixmap(*file));
}

} // namespace

// The limits themselves belong to the smaller count: a width of 600 gives 3 columns, 601 gives 4.
int shelfColumns(double width)
{
    if (width > 1200)
        return 6;
    if (width > 900)
        return 5;
    if (width > 600)
        return 4;
    if (width > 400)
        return 3;
    return 2;
}

QIcon wirelessIcon(const QColor &color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // The radii are 10, 19 and 28 around the dot at (24, 36), so the widest arc peaks at y = 8
        // and still fits the 48-pixel square.
        const int r = 10 + i * 9;
        // Qt counts angles in sixteenths of a degree: each arc starts at 45 degrees and spans 90,
        // opening upwards.
        p.drawArc(QRectF(24 - r, 36 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setBrush(color);
    p.drawEllipse(QPointF(24, 36), 3, 3);
    return QIcon(pixmap);
}

// Builds the bar as a child of parent. An empty onBack leaves the back button out, as the shelf
// does. Both connections have the bar as their context, so the callbacks end with it.
QWidget *offlineTitleBar(const QString &title, QWidget *parent, const std::function<void()> &onOnline,
                         const std::function<void()> &onBack)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setFixedHeight(56);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 0, 8, 0);
    if (onBack) {
        auto *back = new QToolButton(bar);
        back->setObjectName(QStringLiteral("backButton"));
        back->setIcon(bar->style()->standardIcon(QStyle::SP_ArrowBack));
        back->setAutoRaise(true);
        back->setToolTip(QStringLiteral("Kembali"));
        QObject::connect(back, &QToolButton::clicked, bar, onBack);
        layout->addWidget(back);
    }
    auto *label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("title"));
    QFont font = label->font();
    font.setPixelSize(20);
    label->setFont(font);
    layout->addWidget(label, 1);
    auto *online = new QToolButton(bar);
    online->setObjectName(QStringLiteral("onlineButton"));
    online->setIcon(wirelessIcon(bar->palette().color(QPalette::WindowText)));
    online->setIconSize(QSize(24, 24));
    online->setAutoRaise(true);
    online->setToolTip(kOnlineTooltip);
    // The button shows only an icon, so a screen reader needs the name.
    online->setAccessibleName(kOnlineTooltip);
    QObject::connect(online, &QToolButton::clicked, bar, onOnline);
    layout->addWidget(online);
    return bar;
}

// The grid is made without a parent because the scroll area takes ownership of it in setWidget.
// Leaving the program goes through m_exitProgram, which by default ends the application's event
// loop with the given code.
LocalPdfListPage::LocalPdfListPage(Environment &env, WebViewFactory &webViews, QWidget *parent)
    : Page(parent), m_env(env), m_webViews(webViews), m_body(new QStackedLayout), m_spinner(new Spinner(this)),
      m_empty(new QLabel(QStringLiteral("Belum ada buku dipinjam"), this)), m_opening(new QWidget(this)),
      m_scroll(new QScrollArea(this)), m_grid(new QWidget), m_exitProgram([](int code) { QCoreApplication::exit(code); })
{
    setObjectName(QStringLiteral("shelf"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(offlineTitleBar(QStringLiteral("Buku Pinjaman"), this, [this] {
        startDetached(goOnline(), *m_env.log, QStringLiteral("the way back to online mode"));
    }));
    layout->addLayout(m_body, 1);

    auto *spinnerPage = new QWidget(this);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_empty->setAlignment(Qt::AlignCenter);
    m_opening->setAutoFillBackground(true);
    QPalette dim = m_opening->palette();
    dim.setColor(QPalette::Window, QColor(0, 0, 0, 77));
    m_opening->setPalette(dim);
    auto *openingLayout = new QVBoxLayout(m_opening);
    openingLayout->addWidget(new Spinner(m_opening, Qt::white), 0, Qt::AlignCenter);
    // layoutGrid sets the grid's size itself; a resizable widget would be stretched to the
    // viewport instead.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_grid);
    // The viewport gets its final size only once the grid is shown: lay the cards out again then.
    m_scroll->viewport()->installEventFilter(this);
    m_body->addWidget(spinnerPage);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_opening);
    m_body->addWidget(m_scroll);
    // Comes last: reload switches the body to a waiting page, which must already be in the stack.
    reload();
}

// Names and pages are paired by index, so a new state needs an entry in both arrays at the same
// place. An unknown name is stored in m_state but leaves the shown page as it is.
void LocalPdfListPage::show(const QString &state)
{
    m_state = state;
    // Adding the spinner to its layout made spinnerPage its parent, which is how that page is
    // found here.
    QWidget *pages[] = {m_spinner->parentWidget(), m_empty, m_opening, m_scroll};
    const QString names[] = {QStringLiteral("loading"), QStringLiteral("empty"), QStringLiteral("opening"), QStringLiteral("grid")};
    for (int i = 0; i < 4; ++i) {
        if (names[i] == state)
            m_body->setCurrentWidget(pages[i]);
    }
}

void LocalPdfListPage::reload()
{
    // Many size changes in one step make one reload.
    if (m_reloadQueued)
        return;
    m_reloadQueued = true;
    show(_isOpening ? QStringLiteral("opening") : QStringLiteral("loading"));
    QPointer<LocalPdfListPage> self(this);
    postMicrotask(this, [self] {
        if (!self)
            return;
        // Cleared before the load starts, so a size change during the load can queue another one.
        self->m_reloadQueued = false;
        // Each load takes the next number as its ticket. If load 4 is still waiting when load 5
        // starts, 4 no longer equals m_loads and its result is dropped.
        startDetached(load(self, ++self->m_loads), *self->m_env.log, QStringLiteral("the shelf's list"));
    });
}

QCoro::Task<> LocalPdfListPage::load(QPointer<LocalPdfListPage> page, quint64 ticket)
{
    // Taken before the first wait, while the page is known to exist; the page may be gone when the
    // list arrives.
    Environment &env = page->m_env;
    QList<BorrowItem> books;
    bool failed = false;
    {
        BookSync manager(env);
        try {
            books = co_await manager.downloadedBooks();
        } catch (...) {
            failed = true;
        }
    }
    // A result for a page that left, or that a newer load replaced, is dropped.
    if (!page || ticket != page->m_loads)
        co_return;
    // The old cards go only now that a current result is here, so a dropped load leaves them and
    // their order untouched.
    qDeleteAll(page->m_cards);
    page->m_cards.clear();
    // While a book opens no new cards are made and listShown stays silent; the reload at the end
    // of openBook fills the grid again.
    if (page->_isOpening) {
        page->show(QStringLiteral("opening"));
        co_return;
    }
    // A list that could not be read is shown like an empty shelf.
    if (failed || books.isEmpty()) {
        page->show(QStringLiteral("empty"));
        Q_EMIT page->listShown();
        co_return;
    }
    QPointer<LocalPdfListPage> self = page;
    for (const BorrowItem &book : books) {
        auto *card = new BookCard(book, [self](BorrowItem chosen) {
            // The flag is tested at the click, so a second choice is ignored while the first book
            // is still opening.
            if (self && !self->_isOpening)
                startDetached(self->openBook(std::move(chosen)), *self->m_env.log, QStringLiteral("opening a book"));
        }, page->m_grid);
        // A child added to a parent that is already visible stays hidden until it is shown.
        card->show();
        page->m_cards.append(card);
        startDetached(loadCover(QPointer<BookCard>(card), env), *env.log, QStringLiteral("a cover"));
    }
    page->layoutGrid();
    page->show(QStringLiteral("grid"));
    Q_EMIT page->listShown();
}

void LocalPdfListPage::layoutGrid()
{
    // The body's width decides; the viewport's is stale while the grid is hidden.
    const int width = m_scroll->isVisible() ? m_scroll->viewport()->width() : this->width();
    m_columns = shelfColumns(width);
    // The gaps lie only between columns, one fewer than there are cells. A width of 632 gives 4
    // columns of (632 - 24) / 4 = 152 pixels, each about 233.8 high.
    const double cellWidth = (width - kSpacing * (m_columns - 1)) / double(m_columns);
    const double cellHeight = cellWidth / kCellRatio;
    for (int i = 0; i < m_cards.size(); ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        // Positions are worked out in fractions and cut to whole pixels only here, so rounding
        // does not add up along a row. In the example above, index 5 is in row 1, column 1, at x =
        // 160 and y = 241.
        m_cards[i]->setGeometry(int(column * (cellWidth + kSpacing)), int(row * (cellHeight + kSpacing)), int(cellWidth),
                                int(cellHeight));
    }
    // Rounds up so that a last row with few cards counts in full: 10 cards in 4 columns make 3
    // rows.
    const int rows = int((m_cards.size() + m_columns - 1) / m_columns);
    m_grid->resize(width, int(rows * cellHeight + std::max(0, rows - 1) * kSpacing));
    // Arrow keys move between cards in reading order.
    for (int i = 0; i + 1 < m_cards.size(); ++i)
        QWidget::setTabOrder(m_cards[i], m_cards[i + 1]);
}

bool LocalPdfListPage::eventFilter(QObject *watched, QEvent *event)
{
    // A change of the viewport alone moves the existing cards without reading the list again. The
    // event is still passed on below.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize && !m_cards.isEmpty())
        layoutGrid();
    return Page::eventFilter(watched, event);
}

// A change of the page's own size reads the list anew. The column count set here holds until
// layoutGrid works it out again from the width it uses.
void LocalPdfListPage::resizeEvent(QResizeEvent *event)
{
    Page::resizeEvent(event);
    m_columns = shelfColumns(m_scroll->viewport()->width());
    reload();
}

void LocalPdfListPage::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
}

QCoro::Task<> LocalPdfListPage::openBook(BorrowItem book)
{
    QPointer<LocalPdfListPage> self(this);
    // Set before reload, which picks the "opening" page by this flag.
    _isOpening = true;
    reload();
    // Both references are copied from the members up front, so making the viewer needs nothing
    // more from the page.
    Environment &env = m_env;
    WebViewFactory &webViews = m_webViews;
    try {
        const QString file = storage::bookFile(storage::ensureDirectory(env.paths), book.contentCode);
        if (self) {
            // Looked up before a viewer is made: a book whose file has gone gives a message and
            // the shelf stays.
            if (QFileInfo::exists(file)) {
                if (NavigationStack *stack = NavigationStack::of(this)) {
                    // Made before the co_await: g++ 12 destroys temporaries inside it twice.
                    auto *viewer = new PDFViewerPage(env, webViews, book);
                    co_await stack->push(viewer);
                }
            } else {
                showMessage(this, QStringLiteral("Book file not found"), std::chrono::seconds(4));
            }
        }
    } catch (...) {
        // The flag must fall on failure too, or the shelf would stay on its "opening" page and
        // refuse further clicks. The error then goes on to the task's starter.
        if (self) {
            _isOpening = false;
            reload();
        }
        throw;
    }
    // The page may have been destroyed while the viewer was pushed. If not, this reload brings
    // back the cards that were removed meanwhile.
    if (self) {
        _isOpening = false;
        reload();
    }
}

QCoro::Task<> LocalPdfListPage::goOnline()
{
    QPointer<LocalPdfListPage> self(this);
    // A shared pointer of its own keeps the object alive through the wait, even if the page goes.
    std::shared_ptr<Connectivity> connectivity = m_env.connectivity;
    const bool online = co_await connectivity->isOnline();
    if (!self)
        co_return;
    if (!online) {
        showMessage(this, kNoNetwork, std::chrono::seconds(4));
        co_return;
    }
    // Replacing the top takes this page off the stack, so nothing of it is used afterwards.
    if (NavigationStack *stack = NavigationStack::of(this))
        stack->replaceTop(new MyHomePage(m_env, m_webViews, std::nullopt));
}

// Starts the question and returns at once; the answer is handled in the coroutine.
void LocalPdfListPage::backRefused()
{
    startDetached(_handleBackPress(), *m_env.log, QStringLiteral("the back request"));
}

QCoro::Task<> LocalPdfListPage::_handleBackPress()
{
    QPointer<LocalPdfListPage> self(this);
    const bool exit = co_await _showExitConfirmation();
    // A yes that arrives after the page has gone is dropped, since m_exitProgram belongs to the
    // page.
    if (exit && self)
        m_exitProgram(0);
}

QCoro::Task<bool> LocalPdfListPage::_showExitConfirmation()
{
    const QStringList buttons{QStringLiteral("Tidak"), QStringLiteral("Ya")};
    const QString title = QStringLiteral("Keluar");
    const QString text = QStringLiteral("Anda yakin ingin keluar?");
    const int choice = co_await OverlayDialog::ask(this, title, text, buttons, true);
    // The answer is the button's index, so it depends on the order of the list above: 1 is "Ya".
    // Any other result counts as staying.
    co_return choice == 1;
}

} // namespace kovalin
