#include "ui/offline/book_viewer_page.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/store/book_read_device.h"
#include "core/store/book_store.h"
#include "core/store/book_sync.h"
#include "ui/texts.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/title_bar.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace kovalin {

namespace {

constexpr double kMaxZoom = 3.0;
constexpr double kMinZoom = 0.25;
// The view lays the pages out in int pixels, one below another; the whole column stays far
// from overflowing.
constexpr double kMaxColumnHeight = 1 << 30;

} // namespace

BookViewerPage::BookViewerPage(Environment &env, BorrowItem book, QWidget *parent)
    : Page(parent), m_env(env), m_book(std::move(book)), m_body(new QStackedLayout), m_loadingText(new QLabel(this)),
      m_errorPage(new QWidget(this)), m_errorHeadline(new QLabel(m_errorPage)), m_error(new QLabel(m_errorPage)),
      m_downloadAgain(new QPushButton(texts::downloadAgain(), m_errorPage)), m_pageLabel(new QLabel(this)),
      m_view(new QPdfView(this)), m_document(new QPdfDocument(this))
{
    setObjectName(QStringLiteral("viewer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new TitleBar(m_book.title, true, this);
    connect(bar, &TitleBar::onlineClicked, this, &BookViewerPage::onlineRequested);
    connect(bar, &TitleBar::backClicked, this, [this] {
        if (NavigationStack *stack = NavigationStack::of(this))
            stack->pop();
    });
    bar->addTrailing(m_pageLabel);
    layout->addWidget(bar);
    layout->addLayout(m_body, 1);

    auto *spinnerPage = new QWidget(this);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(new Spinner(spinnerPage), 0, Qt::AlignCenter);
    spinnerLayout->addWidget(m_loadingText, 0, Qt::AlignCenter);
    spinnerLayout->addStretch(1);
    // The error may name a content code from the library: plain text only.
    auto *errorLayout = new QVBoxLayout(m_errorPage);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->addStretch(1);
    for (QLabel *label : {m_errorHeadline, m_error}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        errorLayout->addWidget(label);
    }
    QFont headline = m_errorHeadline->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.2);
    m_errorHeadline->setFont(headline);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addSpacing(12);
    errorLayout->addWidget(m_downloadAgain, 0, Qt::AlignCenter);
    errorLayout->addStretch(1);
    connect(m_downloadAgain, &QAbstractButton::clicked, this, [this] {
        startDetached(downloadAgain(QPointer<BookViewerPage>(this), m_env, m_book.contentCode), *m_env.log,
                      QStringLiteral("downloading a book again"));
    });
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(1.0);
    m_view->setPageSpacing(4);
    m_view->viewport()->installEventFilter(this);
    m_body->addWidget(spinnerPage);
    m_body->addWidget(m_errorPage);
    m_body->addWidget(m_view);
    m_state = QStringLiteral("loading");
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &BookViewerPage::updatePageLabel);
    // A new zoom makes the view drop every page image it holds.
    connect(m_view, &QPdfView::zoomFactorChanged, this, [this] { m_keptPages.clear(); });
    startDetached(open(QPointer<BookViewerPage>(this), env, m_book.contentCode), *env.log,
                  QStringLiteral("opening a book"));
}

BookViewerPage::~BookViewerPage()
{
    // The document must let go of its device before the device goes.
    m_view->setDocument(nullptr);
    delete m_document;
    m_document = nullptr;
}

QCoro::Task<> BookViewerPage::open(QPointer<BookViewerPage> page, Environment &env, QString contentCode)
{
    // Each opening reads the book afresh, with a store of its own.
    BookStore store(env);
    QString failure;
    std::shared_ptr<QIODevice> device;
    try {
        device = co_await store.openForReading(contentCode);
    } catch (...) {
        failure = kovalin::errorText(std::current_exception());
    }
    if (!page)
        co_return;
    if (failure.isEmpty())
        page->showDocument(std::move(device));
    else
        page->showError(texts::bookBroken(), texts::errorPrefix() + failure);
}

QCoro::Task<> BookViewerPage::downloadAgain(QPointer<BookViewerPage> page, Environment &env, QString contentCode)
{
    const std::shared_ptr<Connectivity> connectivity = env.connectivity;
    const bool online = co_await connectivity->isOnline();
    if (!page)
        co_return;
    if (!online) {
        page->showError(texts::bookBroken(), texts::downloadAgainNeedsNetwork());
        co_return;
    }
    page->showLoading(texts::downloadingAgain());
    // The document lets go of the damaged file before it is deleted.
    page->m_view->setDocument(nullptr);
    page->m_document->close();
    page->m_device.reset();
    BookSync sync(env);
    co_await sync.downloadAgain(contentCode);
    BookStore store(env);
    const bool downloaded = co_await store.isDownloaded(contentCode);
    if (!page)
        co_return;
    if (!downloaded) {
        page->showError(texts::bookBroken(), texts::downloadAgainFailed());
        co_return;
    }
    co_await open(page, env, contentCode);
}

void BookViewerPage::showLoading(const QString &text)
{
    m_loadingText->setText(text);
    m_state = QStringLiteral("loading");
    m_body->setCurrentWidget(m_body->widget(0));
}

void BookViewerPage::showDocument(std::shared_ptr<QIODevice> device)
{
    m_device = std::move(device);
    // A stretch that no longer fits its tag is damage found while reading: the page says so at
    // once, whatever QtPdf makes of the failed read.
    if (auto *reader = qobject_cast<BookReadDevice *>(m_device.get()))
        connect(reader, &BookReadDevice::damageFound, this,
                [this] { showError(texts::bookBroken(), texts::errorPrefix() + texts::bookDamaged()); });
    m_document->load(m_device.get());
    if (m_document->status() != QPdfDocument::Status::Ready) {
        showError(texts::bookBroken(), texts::errorPrefix() + texts::bookCannotBeShown());
        return;
    }
    m_pageSizes.clear();
    for (int page = 0; page < m_document->pageCount(); ++page)
        m_pageSizes.append(m_document->pagePointSize(page));
    // Bounded before the view first lays the pages out, so no page is ever drawn larger.
    setZoom(1.0);
    m_view->setDocument(m_document);
    m_view->pageNavigator()->jump(0, QPointF(), m_view->zoomFactor());
    m_state = QStringLiteral("viewer");
    m_body->setCurrentWidget(m_view);
    updatePageLabel();
    m_view->setFocus();
}

void BookViewerPage::showError(const QString &headline, const QString &reason)
{
    m_errorHeadline->setText(headline);
    m_error->setText(reason);
    m_state = QStringLiteral("error");
    m_body->setCurrentWidget(m_errorPage);
    m_downloadAgain->setFocus();
}

QString BookViewerPage::errorText() const
{
    return m_error->text();
}

void BookViewerPage::updatePageLabel()
{
    if (m_document->pageCount() > 0)
        m_pageLabel->setText(
            QStringLiteral("%1 / %2").arg(m_view->pageNavigator()->currentPage() + 1).arg(m_document->pageCount()));
}

double BookViewerPage::pixelsPerPoint() const
{
    // What the view lays pages out by: the primary screen's logical DPI, 72 points an inch.
    const QScreen *screen = QGuiApplication::primaryScreen();
    return (screen ? screen->logicalDotsPerInch() : 96.0) / 72.0;
}

double BookViewerPage::maxZoom() const
{
    // The view sizes a page as points x pixelsPerPoint() x zoom, rounded, and renders it at
    // that size x its device pixel ratio, rounded again: each side is counted one pixel longer
    // to stay within the bound whatever the rounding.
    const double perPoint = pixelsPerPoint();
    const double ratio = std::max(1.0, m_view->devicePixelRatioF());
    const double pixels = kMaxPagePixels / (ratio * ratio);
    double zoom = kMaxZoom;
    double columnHeight = 0;
    for (const QSizeF &points : m_pageSizes) {
        const double width = points.width() * perPoint;
        const double height = points.height() * perPoint;
        if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height)))
            continue;
        columnHeight += height;
        // The largest zoom z with (width z + 1)(height z + 1) <= pixels.
        const double a = width * height;
        const double b = width + height;
        const double c = 1 - pixels;
        zoom = std::min(zoom, (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a));
    }
    if (columnHeight > 0)
        zoom = std::min(zoom, kMaxColumnHeight / columnHeight);
    return zoom;
}

void BookViewerPage::keepRenderedPagesBounded()
{
    // The view renders each page that meets the viewport when it paints and keeps the image of
    // up to 21 pages until the zoom or the layout changes: pages at the bound would add up to
    // 5 GB. The pages meeting the viewport now are found as the view lays them out, one below
    // another from the top margin; when those kept since the last drop exceed kMaxKeptPixels,
    // a change of the layout there and back makes the view drop them all and render anew what
    // is shown.
    if (m_view->document() == nullptr)
        return;
    const double perPoint = pixelsPerPoint();
    const double zoom = m_view->zoomFactor();
    const double ratio = m_view->devicePixelRatioF();
    const QMargins margins = m_view->documentMargins();
    const qint64 top = m_view->verticalScrollBar()->value();
    const qint64 bottom = top + m_view->viewport()->height();
    QList<int> shown;
    qint64 y = margins.top();
    for (int page = 0; page < m_pageSizes.size() && y < bottom; ++page) {
        const QSize size = QSizeF(m_pageSizes[page] * perPoint * zoom).toSize();
        if (y + size.height() > top && !size.isEmpty()) {
            shown.append(page);
            m_keptPages.insert(page, size.width() * ratio * size.height() * ratio);
        }
        y += size.height() + m_view->pageSpacing();
    }
    double kept = 0;
    for (const double pixels : std::as_const(m_keptPages))
        kept += pixels;
    if (kept <= kMaxKeptPixels)
        return;
    m_view->setDocumentMargins(margins + QMargins(0, 0, 0, 1));
    m_view->setDocumentMargins(margins);
    QHash<int, double> still;
    for (const int page : shown)
        still.insert(page, m_keptPages.value(page));
    m_keptPages = std::move(still);
}

void BookViewerPage::setZoom(double zoom)
{
    const double most = maxZoom();
    m_view->setZoomFactor(std::clamp(zoom, std::min(kMinZoom, most), most));
}

void BookViewerPage::zoomBy(double factor)
{
    setZoom(m_view->zoomFactor() * factor);
}

bool BookViewerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            zoomBy(wheel->angleDelta().y() > 0 ? 1.1 : 1 / 1.1);
            return true;
        }
    }
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const double most = maxZoom();
        setZoom(m_view->zoomFactor() < most ? most : 1.0);
        return true;
    }
    // The bound depends on the screen too: a window moved to a denser screen is held to it
    // before the view paints, and so renders, at the new ratio.
    if (watched == m_view->viewport() && event->type() == QEvent::Paint) {
        if (m_view->zoomFactor() > maxZoom())
            setZoom(m_view->zoomFactor());
        keepRenderedPagesBounded();
    }
    return Page::eventFilter(watched, event);
}

void BookViewerPage::keyPressEvent(QKeyEvent *event)
{
    QPdfPageNavigator *navigator = m_view->pageNavigator();
    const int pages = m_document->pageCount();
    if (event->modifiers() & Qt::ControlModifier && (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal)) {
        zoomBy(1.25);
    } else if (event->modifiers() & Qt::ControlModifier && event->key() == Qt::Key_Minus) {
        zoomBy(1 / 1.25);
    } else if (event->key() == Qt::Key_PageDown && pages > 0) {
        navigator->jump(std::min(navigator->currentPage() + 1, pages - 1), QPointF(), navigator->currentZoom());
    } else if (event->key() == Qt::Key_PageUp && pages > 0) {
        navigator->jump(std::max(navigator->currentPage() - 1, 0), QPointF(), navigator->currentZoom());
    } else if (event->key() == Qt::Key_Home && pages > 0) {
        navigator->jump(0, QPointF(), navigator->currentZoom());
    } else if (event->key() == Qt::Key_End && pages > 0) {
        navigator->jump(pages - 1, QPointF(), navigator->currentZoom());
    } else {
        Page::keyPressEvent(event);
        return;
    }
    updatePageLabel();
}

} // namespace kovalin
