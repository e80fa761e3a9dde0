#include "ui/offline/shelf_page.h"

#include "core/async/task_runner.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/texts.h"
#include "ui/widgets/book_card.h"
#include "ui/widgets/overlay_dialog.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/title_bar.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace kovalin {

namespace {

constexpr int kSpacing = 8;
constexpr double kCellRatio = 0.65;

// The cover decodes a step after the card shows, so the grid appears before any picture. A
// refused cover leaves the card's book icon.
void loadCover(BookCard *card, const Paths &paths)
{
    QTimer::singleShot(0, card, [card, paths] {
        const std::optional<QString> file = storage::existingCoverFile(paths, card->book().contentCode);
        if (!file)
            return;
        const QImage cover = readCover(*file);
        if (!cover.isNull())
            card->setCover(QPixmap::fromImage(cover));
    });
}

} // namespace

QImage readCover(const QString &file)
{
    if (QFileInfo(file).size() > kMaxCoverBytes)
        return {};
    QImageReader reader(file);
    // The header's size, read before any pixel is.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxCoverSide || size.height() > kMaxCoverSide
        || qint64(size.width()) * size.height() > kMaxCoverPixels)
        return {};
    if (size.width() > kCoverBox.width() || size.height() > kCoverBox.height())
        reader.setScaledSize(size.scaled(kCoverBox, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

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

ShelfPage::ShelfPage(Environment &env, QWidget *parent)
    : Page(parent), m_env(env), m_body(new QStackedLayout), m_spinner(new Spinner(this)),
      m_empty(new QLabel(texts::shelfEmpty(), this)), m_openingCover(new QWidget(this)),
      m_scroll(new QScrollArea(this)), m_grid(new QWidget)
{
    setObjectName(QStringLiteral("shelf"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new TitleBar(texts::shelfTitle(), false, this);
    connect(bar, &TitleBar::onlineClicked, this, &ShelfPage::onlineRequested);
    layout->addWidget(bar);
    layout->addLayout(m_body, 1);

    auto *spinnerPage = new QWidget(this);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_empty->setAlignment(Qt::AlignCenter);
    m_openingCover->setAutoFillBackground(true);
    QPalette dim = m_openingCover->palette();
    dim.setColor(QPalette::Window, QColor(0, 0, 0, 77));
    m_openingCover->setPalette(dim);
    auto *openingLayout = new QVBoxLayout(m_openingCover);
    openingLayout->addWidget(new Spinner(m_openingCover, Qt::white), 0, Qt::AlignCenter);
    m_scroll->setWidgetResizable(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_grid);
    // The viewport gets its final size only once the grid is shown: lay the cards out again then.
    m_scroll->viewport()->installEventFilter(this);
    m_body->addWidget(spinnerPage);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_openingCover);
    m_body->addWidget(m_scroll);
    reload();
}

void ShelfPage::showState(const QString &state)
{
    m_state = state;
    const std::array<std::pair<QString, QWidget *>, 4> pages{{{QStringLiteral("loading"), m_spinner->parentWidget()},
                                                              {QStringLiteral("empty"), m_empty},
                                                              {QStringLiteral("opening"), m_openingCover},
                                                              {QStringLiteral("grid"), m_scroll}}};
    for (const auto &[name, page] : pages) {
        if (name == state)
            m_body->setCurrentWidget(page);
    }
}

void ShelfPage::reload()
{
    // Many size changes in one step make one reload.
    if (m_reloadQueued)
        return;
    m_reloadQueued = true;
    showState(m_opening ? QStringLiteral("opening") : QStringLiteral("loading"));
    QTimer::singleShot(0, this, [this] {
        m_reloadQueued = false;
        startDetached(load(QPointer<ShelfPage>(this), ++m_loads), *m_env.log, QStringLiteral("the shelf's list"));
    });
}

QCoro::Task<> ShelfPage::load(QPointer<ShelfPage> page, quint64 ticket)
{
    Environment &env = page->m_env;
    QList<BorrowItem> books;
    bool failed = false;
    try {
        books = co_await downloadedBooks(env);
    } catch (...) {
        failed = true;
    }
    // A result for a page that left, or that a newer load replaced, is dropped.
    if (!page || ticket != page->m_loads)
        co_return;
    qDeleteAll(page->m_cards);
    page->m_cards.clear();
    if (page->m_opening) {
        page->showState(QStringLiteral("opening"));
        co_return;
    }
    if (failed || books.isEmpty()) {
        page->showState(QStringLiteral("empty"));
        co_return;
    }
    for (const BorrowItem &book : books) {
        auto *card = new BookCard(book, page->m_grid);
        connect(card, &BookCard::chosen, page, [page](const BorrowItem &chosen) {
            if (!page->m_opening)
                page->openBook(chosen);
        });
        card->show();
        page->m_cards.append(card);
        loadCover(card, env.paths);
    }
    page->layoutGrid();
    page->showState(QStringLiteral("grid"));
}

void ShelfPage::layoutGrid()
{
    // The body's width decides; the viewport's is stale while the grid is hidden.
    const int width = m_scroll->isVisible() ? m_scroll->viewport()->width() : this->width();
    m_columns = shelfColumns(width);
    const double cellWidth = (width - kSpacing * (m_columns - 1)) / double(m_columns);
    const double cellHeight = cellWidth / kCellRatio;
    for (int i = 0; i < m_cards.size(); ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        m_cards[i]->setGeometry(int(column * (cellWidth + kSpacing)), int(row * (cellHeight + kSpacing)),
                                int(cellWidth), int(cellHeight));
    }
    const int rows = int((m_cards.size() + m_columns - 1) / m_columns);
    m_grid->resize(width, int(rows * cellHeight + std::max(0, rows - 1) * kSpacing));
    // Tab follows reading order; the cards handle the arrow keys themselves.
    for (int i = 0; i + 1 < m_cards.size(); ++i)
        QWidget::setTabOrder(m_cards[i], m_cards[i + 1]);
}

bool ShelfPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize && !m_cards.isEmpty())
        layoutGrid();
    return Page::eventFilter(watched, event);
}

void ShelfPage::resizeEvent(QResizeEvent *event)
{
    Page::resizeEvent(event);
    m_columns = shelfColumns(m_scroll->viewport()->width());
    reload();
}

void ShelfPage::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // Shown again after the viewer closed: the books may have changed meanwhile.
    if (m_opening) {
        m_opening = false;
        reload();
    }
}

void ShelfPage::openBook(const BorrowItem &book)
{
    const QString file = storage::bookFile(storage::directoryPath(m_env.paths), book.contentCode);
    if (!QFileInfo::exists(file)) {
        showMessage(this, texts::bookFileNotFound(), std::chrono::seconds(4));
        return;
    }
    m_opening = true;
    reload();
    Q_EMIT bookChosen(book);
}

} // namespace kovalin
