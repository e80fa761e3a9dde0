#include "ui/offline/shelf_page.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/platform/file_system.h"
#include "core/store/book_index.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/log_categories.h"
#include "ui/offline/shelf_model.h"
#include "ui/texts.h"
#include "ui/widgets/book_card_delegate.h"
#include "ui/widgets/overlay_dialog.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/title_bar.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace kovalin {

namespace {

const std::array<std::pair<ShelfPage::Sort, QLatin1StringView>, 3> kSortNames{{
    {ShelfPage::Sort::Title, QLatin1StringView("title")},
    {ShelfPage::Sort::Author, QLatin1StringView("author")},
    {ShelfPage::Sort::Due, QLatin1StringView("due")},
}};

} // namespace

QImage readCover(const QString &file, QSize box)
{
    // A link, a pipe or a device in a cover's place is no cover: it could show someone else's
    // picture, wait for ever or never end. The bytes are held, so that a file growing meanwhile
    // costs no more than a cover may.
    QFile in(file);
    QString refusal;
    if (!openRegularFile(in, QIODevice::ReadOnly, refusal))
        return {};
    const std::optional<QByteArray> bytes = readAllWithin(in, kMaxCoverBytes, refusal);
    if (!bytes)
        return {};
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size, read before any pixel is.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxCoverSide || size.height() > kMaxCoverSide
        || qint64(size.width()) * size.height() > kMaxCoverPixels)
        return {};
    const QSize bound = box.boundedTo(kCoverBox).expandedTo(QSize(1, 1));
    if (size.width() > bound.width() || size.height() > bound.height())
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

ShelfPage::ShelfPage(Environment &env, QWidget *parent, ShelfOptions options)
    : Page(parent), m_env(env), m_options(std::move(options)), m_body(new QStackedLayout), m_spinner(new Spinner(this)),
      m_empty(new QLabel(texts::shelfEmpty(), this)), m_openingCover(new QWidget(this)), m_gridPage(new QWidget(this)),
      m_bar(new QWidget(m_gridPage)), m_barLayout(new QGridLayout(m_bar)), m_filter(new QLineEdit(m_bar)),
      m_sortLabel(new QLabel(texts::shelfSortLabel(), m_bar)), m_sort(new QComboBox(m_bar)),
      m_gridBody(new QStackedLayout), m_noMatch(new QLabel(texts::shelfNoMatch(), this)),
      m_model(new ShelfModel(env.syncActivity, m_options.now, this)), m_proxy(new QSortFilterProxyModel(this)),
      m_view(new ShelfView(m_gridPage)), m_covers(new ShelfCovers(env.paths, m_options.readCover, this))
{
    setObjectName(QStringLiteral("shelf"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *titleBar = new TitleBar(texts::shelfTitle(), TitleBar::Back::Hidden, this);
    connect(titleBar, &TitleBar::onlineClicked, this, &ShelfPage::onlineRequested);
    layout->addWidget(titleBar);
    layout->addLayout(m_body, 1);

    auto *spinnerPage = new QWidget(this);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_empty->setAlignment(Qt::AlignCenter);
    m_noMatch->setAlignment(Qt::AlignCenter);
    m_noMatch->setObjectName(QStringLiteral("shelfNoMatch"));
    m_openingCover->setAutoFillBackground(true);
    QPalette dim = m_openingCover->palette();
    dim.setColor(QPalette::Window, QColor(0, 0, 0, 77));
    m_openingCover->setPalette(dim);
    auto *openingLayout = new QVBoxLayout(m_openingCover);
    openingLayout->addWidget(new Spinner(m_openingCover, Qt::white), 0, Qt::AlignCenter);

    m_bar->setObjectName(QStringLiteral("shelfBar"));
    m_barLayout->setContentsMargins(ShelfView::kMargin, 8, ShelfView::kMargin, 0);
    m_barLayout->setColumnStretch(0, 1);
    m_filter->setObjectName(QStringLiteral("shelfFilter"));
    m_filter->setPlaceholderText(texts::shelfFilterPlaceholder());
    m_filter->setAccessibleName(texts::shelfFilterPlaceholder());
    m_filter->setClearButtonEnabled(true);
    m_filter->installEventFilter(this);
    m_sort->setObjectName(QStringLiteral("shelfSort"));
    m_sort->addItems(texts::shelfSortChoices());
    m_sort->setAccessibleName(texts::shelfSortLabel());
    m_sortLabel->setBuddy(m_sort);
    arrangeBar();
    m_bar->hide();

    auto *gridLayout = new QVBoxLayout(m_gridPage);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    gridLayout->addWidget(m_bar);
    gridLayout->addLayout(m_gridBody, 1);
    m_gridBody->addWidget(m_view);
    m_gridPage->installEventFilter(this);
    m_gridBody->addWidget(m_noMatch);

    m_body->addWidget(spinnerPage);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_openingCover);
    m_body->addWidget(m_gridPage);

    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterRole(ShelfModel::SearchRole);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setSortLocaleAware(true);
    m_proxy->setDynamicSortFilter(true);
    m_view->setModel(m_proxy);
    m_view->setAccessibleName(texts::shelfTitle());
    QPointer<ShelfCovers> covers(m_covers);
    m_view->setItemDelegate(new BookCardDelegate(
        [covers](const QString &code, QSize size) {
            return covers && covers->size() == size ? covers->cover(code) : QPixmap();
        },
        m_view));

    connect(m_view, &ShelfView::chosen, this, &ShelfPage::choose);
    connect(m_view, &ShelfView::painted, this, &ShelfPage::checkSettled);
    connect(m_view, &ShelfView::cellsChanged, this, [this] {
        queueNearRows();
        // Taller cards (a larger text size) hold fewer books on a screen.
        updateBar();
    });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &ShelfPage::queueNearRows);
    connect(m_covers, &ShelfCovers::coverReady, this, [this](const QString &code) {
        const QModelIndex index = indexOf(code);
        if (index.isValid())
            m_view->update(index);
    });
    const auto rowsChanged = [this] {
        queueNearRows();
        updateBar();
        placeRetryButtons(0, m_proxy->rowCount() - 1);
    };
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, rowsChanged);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, rowsChanged);
    connect(m_proxy, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) { placeRetryButtons(first.row(), last.row()); });
    // Books a run queues before the record lists any make the shelf a grid.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_state == Body::Empty)
            showState(Body::Grid);
    });

    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_proxy->setFilterFixedString(text.trimmed());
        showFilterResult();
        updateBar();
    });
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        if (m_bar->isVisible()) {
            m_filter->setFocus(Qt::ShortcutFocusReason);
            m_filter->selectAll();
        }
    });

    const std::optional<QString> stored = m_env.preferences->value(kSortKey);
    for (const auto &[sort, name] : kSortNames) {
        if (stored && *stored == name)
            m_sortOrder = sort;
    }
    m_sort->setCurrentIndex(int(m_sortOrder));
    setSort(m_sortOrder);
    connect(m_sort, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < int(kSortNames.size()))
            setSort(Sort(index));
    });

    // When a run ends its books are in the record: the shelf reads it again, keeping its place.
    connect(m_env.syncActivity.get(), &SyncActivity::changed, this, [this] {
        const bool running = m_env.syncActivity->isRunning();
        if (std::exchange(m_syncRunning, running) && !running)
            reload();
    });
    m_syncRunning = m_env.syncActivity->isRunning();

    showState(Body::Loading);
    reload();
}

ShelfPage::~ShelfPage() = default;

void ShelfPage::setSort(Sort sort)
{
    const bool changed = sort != m_sortOrder;
    m_sortOrder = sort;
    const int role = sort == Sort::Title    ? int(Qt::DisplayRole)
                     : sort == Sort::Author ? int(BookCardDelegate::AuthorRole)
                                            : int(ShelfModel::DueSortRole);
    m_proxy->setSortRole(role);
    m_proxy->sort(0, Qt::AscendingOrder);
    if (m_sort->currentIndex() != int(sort))
        m_sort->setCurrentIndex(int(sort));
    if (!changed)
        return;
    try {
        m_env.preferences->setValue(kSortKey, QString(kSortNames[std::size_t(sort)].second));
    } catch (const Error &error) {
        // The order still applies now; only the next start forgets it.
        m_env.log->write(lcUiOffline(), QStringLiteral("The shelf's order was not saved: ") + error.message());
    }
    if (m_view->currentIndex().isValid())
        m_view->scrollTo(m_view->currentIndex());
}

QModelIndex ShelfPage::indexOf(const QString &contentCode) const
{
    const int row = m_model->rowOf(contentCode);
    return row < 0 ? QModelIndex() : m_proxy->mapFromSource(m_model->index(row));
}

void ShelfPage::showState(Body state)
{
    const Body before = std::exchange(m_state, state);
    // While the grid is away (a reload), the focus waits on the page rather than going wherever
    // Qt sends it next; it returns to the grid with it.
    if (state != Body::Grid && m_view->hasFocus())
        setFocus(Qt::OtherFocusReason);
    switch (state) {
    case Body::Loading: m_body->setCurrentWidget(m_spinner->parentWidget()); break;
    case Body::Empty: m_body->setCurrentWidget(m_empty); break;
    case Body::Opening: m_body->setCurrentWidget(m_openingCover); break;
    case Body::Grid:
    case Body::NoMatch:
        m_body->setCurrentWidget(m_gridPage);
        m_gridBody->setCurrentWidget(state == Body::Grid ? static_cast<QWidget *>(m_view) : m_noMatch);
        break;
    }
    const bool gridShown = state == Body::Grid && before != state;
    if (gridShown || (state == Body::Empty && before != state)) {
        m_settlePending = true;
        updateBar();
        // The covers in view start decoding before the first paint, which they would otherwise wait for.
        updateNearRows();
        queueNearRows();
        // An empty shelf, or a grid whose first paint comes next, tells once it is painted.
        if (!gridShown)
            QTimer::singleShot(0, this, &ShelfPage::checkSettled);
    }
}

void ShelfPage::showFilterResult()
{
    if (m_state != Body::Grid && m_state != Body::NoMatch)
        return;
    const bool none = m_proxy->rowCount() == 0 && m_model->rowCount() > 0;
    showState(none ? Body::NoMatch : Body::Grid);
}

void ShelfPage::arrangeBar()
{
    // The filter's placeholder is its only visible label: where the filter, the label and the
    // sort do not fit on one line (a narrow window, a large text size), the sort goes beneath
    // rather than cut the placeholder short or widen the window.
    constexpr int fieldChrome = 48; // the field's frame, padding and clear button
    const QMargins margins = m_barLayout->contentsMargins();
    const int spacing = std::max(0, m_barLayout->horizontalSpacing());
    const int oneLine = margins.left() + margins.right()
                        + m_filter->fontMetrics().horizontalAdvance(m_filter->placeholderText()) + fieldChrome
                        + 2 * spacing + m_sortLabel->sizeHint().width() + m_sort->sizeHint().width();
    const bool stacked = m_gridPage->width() < oneLine;
    if (m_barArranged && stacked == m_barStacked)
        return;
    m_barArranged = true;
    m_barStacked = stacked;
    for (QWidget *widget :
         {static_cast<QWidget *>(m_filter), static_cast<QWidget *>(m_sortLabel), static_cast<QWidget *>(m_sort)})
        m_barLayout->removeWidget(widget);
    m_barLayout->addWidget(m_filter, 0, 0, 1, stacked ? 3 : 1);
    m_barLayout->addWidget(m_sortLabel, stacked ? 1 : 0, 1);
    m_barLayout->addWidget(m_sort, stacked ? 1 : 0, 2);
}

void ShelfPage::updateBar()
{
    // Shown once the books overflow one screen, and while a filter is set so that it can be
    // cleared. Reckoned without the bar, so that showing it never decides the other way.
    const QSize area(m_gridPage->width(), m_gridPage->height() - m_bar->sizeHint().height());
    if (area.width() <= 0 || area.height() <= 0)
        return;
    const auto [columns, cell] = ShelfView::cellsFor(area.width());
    const int capacity = columns * std::max(1, (area.height() - 2 * ShelfView::kMargin) / std::max(1, cell.height()));
    const bool wanted = m_model->rowCount() > capacity || !m_filter->text().isEmpty();
    // Hidden, not invisible: the page itself may be out of sight.
    if (wanted == m_bar->isHidden())
        m_bar->setVisible(wanted);
}

void ShelfPage::queueNearRows()
{
    if (m_nearRowsQueued)
        return;
    m_nearRowsQueued = true;
    QTimer::singleShot(0, this, &ShelfPage::updateNearRows);
}

void ShelfPage::updateNearRows()
{
    m_nearRowsQueued = false;
    if (m_state != Body::Grid || !m_view->gridSize().isValid())
        return;
    const QSize box = BookCardDelegate::coverBox(QRect(QPoint(), m_view->gridSize())).size();
    m_covers->setSize(box * m_view->devicePixelRatioF());
    // The covers in view first, then those a screen either way.
    const auto [first, last] = m_view->rowsInView();
    const auto [nearFirst, nearLast] = m_view->rowsNear();
    QStringList codes;
    const auto add = [&](int row) { codes << m_proxy->index(row, 0).data(BookCardDelegate::CodeRole).toString(); };
    for (int row = first; row <= last; ++row)
        add(row);
    // Until the shelf is usable, the covers in view have the machine to themselves.
    if (!m_settlePending) {
        for (int row = last + 1; row <= nearLast; ++row)
            add(row);
        for (int row = first - 1; row >= nearFirst; --row)
            add(row);
    }
    m_covers->keepOnly(codes);
}

void ShelfPage::placeRetryButtons(int first, int last)
{
    const int failed = int(SyncActivity::Book::State::Failed);
    for (int row = std::max(0, first); row <= last && row < m_proxy->rowCount(); ++row) {
        const QModelIndex index = m_proxy->index(row, 0);
        const bool wanted = index.data(ShelfModel::SyncStateRole).toInt() == failed;
        if (wanted == (m_view->indexWidget(index) != nullptr))
            continue;
        if (!wanted) {
            // The focus stays on the card rather than going wherever Qt sends it next.
            if (m_view->indexWidget(index)->hasFocus())
                m_view->setFocus(Qt::OtherFocusReason);
            m_view->setIndexWidget(index, nullptr);
            continue;
        }
        // A real button: reachable by Tab and named for screen readers, beside the card's text.
        auto *retry = new QPushButton(texts::retry());
        retry->setObjectName(QStringLiteral("shelfRetry"));
        retry->setAccessibleDescription(index.data(Qt::DisplayRole).toString());
        retry->setCursor(Qt::PointingHandCursor);
        retry->setAutoFillBackground(true);
        connect(retry, &QPushButton::clicked, this, [this] { m_env.syncActivity->requestRetry(); });
        m_view->setIndexWidget(index, retry);
    }
}

void ShelfPage::checkSettled()
{
    if (!m_settlePending)
        return;
    if (m_state == Body::Grid) {
        if (!m_view->isVisible())
            return;
        const auto [first, last] = m_view->rowsInView();
        for (int row = first; row <= last; ++row) {
            const QString code = m_proxy->index(row, 0).data(BookCardDelegate::CodeRole).toString();
            const ShelfCovers::State state = m_covers->state(code);
            if (state == ShelfCovers::State::Missing || state == ShelfCovers::State::Loading)
                return;
        }
    } else if (m_state != Body::Empty) {
        return;
    }
    m_settlePending = false;
    queueNearRows();
    // The line also marks, for whoever times a start from outside, the moment the shelf is usable.
    m_env.log->write(lcUiOffline(), QStringLiteral("The shelf is shown with %1 books").arg(m_model->rowCount()));
    Q_EMIT settled();
}

void ShelfPage::reload()
{
    // Many requests in one step make one reload.
    if (m_reloadQueued)
        return;
    m_reloadQueued = true;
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
    page->m_model->setRecord(failed ? QList<BorrowItem>() : books);
    if (page->m_opening) {
        page->showState(Body::Opening);
        co_return;
    }
    if (page->m_model->rowCount() == 0) {
        page->showState(Body::Empty);
        co_return;
    }
    const bool first = page->m_state == Body::Loading;
    if (page->m_state != Body::Grid && page->m_state != Body::NoMatch)
        page->showState(Body::Grid);
    page->showFilterResult();
    ShelfView *view = page->m_view;
    // Back from the viewer: the book just read has the focus. At the first showing the first
    // card is current, so that the arrow keys start from it.
    const QModelIndex read = page->indexOf(std::exchange(page->m_lastOpened, QString()));
    if (read.isValid()) {
        view->setCurrentIndex(read);
        view->scrollTo(read);
        view->setFocus(Qt::OtherFocusReason);
    } else if (first || !view->currentIndex().isValid()) {
        view->setCurrentIndex(page->m_proxy->index(0, 0));
    }
    page->focusGridIfUnfocused();
}

void ShelfPage::focusGridIfUnfocused()
{
    // The focus never stays on a page or its frame, which a screen reader can only call nameless
    // and from which the keys lead nowhere.
    const QWidget *focus = QApplication::focusWidget();
    if (m_state == Body::Grid && isVisible() && (!focus || focus == this || focus->isAncestorOf(this)))
        m_view->setFocus(Qt::OtherFocusReason);
}

void ShelfPage::choose(const QModelIndex &index)
{
    if (m_opening || !index.isValid())
        return;
    openBook(m_model->book(m_proxy->mapToSource(index).row()));
}

void ShelfPage::resizeEvent(QResizeEvent *event)
{
    Page::resizeEvent(event);
    updateBar();
}

void ShelfPage::changeEvent(QEvent *event)
{
    Page::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        arrangeBar();
        updateBar();
    }
}

void ShelfPage::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    focusGridIfUnfocused();
    // The book about to be clicked finds its worker started and the store's ciphers loaded.
    m_env.pdfWorkers->startAhead(m_env.pdfWorkerProgram, m_env.pdfWorkerLimits);
    startDetached(runOnWorker([] { BookIndex::loadAlgorithms(); }), *m_env.log, QStringLiteral("loading the ciphers"));
    // Shown again after the viewer closed: the books may have changed meanwhile.
    if (m_opening) {
        m_opening = false;
        reload();
    }
}

bool ShelfPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_gridPage && event->type() == QEvent::Resize) {
        arrangeBar();
        updateBar();
    }
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Escape clears the filter; each of these takes the user back to the cards.
            if (key == Qt::Key_Escape)
                m_filter->clear();
            if (!m_view->currentIndex().isValid())
                m_view->setCurrentIndex(m_proxy->index(0, 0));
            m_view->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
    }
    return Page::eventFilter(watched, event);
}

void ShelfPage::openBook(const BorrowItem &book)
{
    const QString file = storage::bookFile(storage::directoryPath(m_env.paths), book.contentCode);
    if (!QFileInfo::exists(file)) {
        showMessage(this, texts::bookFileNotFound(), std::chrono::seconds(4));
        return;
    }
    m_opening = true;
    m_lastOpened = book.contentCode;
    showState(Body::Opening);
    Q_EMIT bookChosen(book);
}

QString toString(ShelfPage::Body state)
{
    switch (state) {
    case ShelfPage::Body::Loading: return QStringLiteral("loading");
    case ShelfPage::Body::Empty: return QStringLiteral("empty");
    case ShelfPage::Body::Opening: return QStringLiteral("opening");
    case ShelfPage::Body::Grid: return QStringLiteral("grid");
    case ShelfPage::Body::NoMatch: return QStringLiteral("no-match");
    }
    return {};
}

} // namespace kovalin
