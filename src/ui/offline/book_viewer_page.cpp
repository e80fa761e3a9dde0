#include "ui/offline/book_viewer_page.h"

#include "core/async/task_runner.h"
#include "core/base/control_text.h"
#include "core/base/error.h"
#include "core/store/book_index.h"
#include "core/store/book_store.h"
#include "core/store/book_sync.h"
#include "ui/log_categories.h"
#include "ui/texts.h"
#include "ui/viewer/book_reader.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/title_bar.h"

#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kovalin {

BookViewerPage::BookViewerPage(Environment &env, BorrowItem book, QWidget *parent)
    : Page(parent), m_env(env), m_book(std::move(book)), m_body(new QStackedLayout), m_loadingPage(new QWidget(this)),
      m_loadingText(new QLabel(m_loadingPage)), m_errorPage(new QWidget(this)),
      m_errorHeadline(new QLabel(m_errorPage)), m_error(new QLabel(m_errorPage)),
      m_downloadAgain(new QPushButton(texts::downloadAgain(), m_errorPage)),
      m_reader(new BookReader(*env.readingState, m_book.contentCode, env.speech.get(), this)),
      m_document(new DocumentService(env.pdfWorkerProgram, *env.log, env.pdfWorkerLimits, env.pdfWorkers, this))
{
    setObjectName(QStringLiteral("viewer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_book.title = shownText(m_book.title);
    auto *bar = new TitleBar(m_book.title, TitleBar::Back::Shown, this);
    connect(bar, &TitleBar::onlineClicked, this, &BookViewerPage::onlineRequested);
    connect(bar, &TitleBar::backClicked, this, [this] {
        if (NavigationStack *stack = NavigationStack::of(this))
            stack->pop();
    });
    layout->addWidget(bar);
    layout->addLayout(m_body, 1);

    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new Spinner(m_loadingPage), 0, Qt::AlignCenter);
    loadingLayout->addWidget(m_loadingText, 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);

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

    m_body->addWidget(m_loadingPage);
    m_body->addWidget(m_errorPage);
    m_body->addWidget(m_reader);
    connect(m_document, &DocumentService::opened, this, [this] {
        m_state = Body::Reader;
        m_body->setCurrentWidget(m_reader);
        m_reader->setDocument(m_document);
        if (isVisible())
            m_reader->view()->setFocus();
    });
    connect(m_document, &DocumentService::openFailed, this, [this](bool damaged) {
        showError(texts::bookBroken(),
                  texts::errorPrefix() + (damaged ? texts::bookDamaged() : texts::bookCannotBeShown()));
    });
    // A stretch that no longer fits its tag is damage found while reading: the page says so at
    // once, whatever the engine made of the failed read.
    connect(m_document, &DocumentService::damageFound, this,
            [this] { showError(texts::bookBroken(), texts::errorPrefix() + texts::bookDamaged()); });
    // The worker started while the shelf was shown is taken, or one starts while the store reads
    // the book's keys and checks its index.
    m_document->startAhead();
    startDetached(open(QPointer<BookViewerPage>(this), env, m_book.contentCode), *env.log,
                  QStringLiteral("opening a book"));
}

BookViewerPage::~BookViewerPage()
{
    // The view and the reader let go of the document before it goes; its worker is ended, not
    // waited for.
    letGoOfTheBook();
}

PdfPageView *BookViewerPage::view() const
{
    return m_reader->view();
}

double BookViewerPage::maxZoom() const
{
    return view()->maxZoom();
}

void BookViewerPage::letGoOfTheBook()
{
    m_reader->setDocument(nullptr);
    m_document->close();
}

QCoro::Task<> BookViewerPage::open(QPointer<BookViewerPage> page, Environment &env, QString contentCode)
{
    // Each opening reads the book afresh, with a store of its own.
    BookStore store(env);
    std::exception_ptr failed;
    bool damaged = false;
    ReadableBook book;
    try {
        book = co_await store.prepareForReading(contentCode);
    } catch (const BookDamagedError &error) {
        damaged = true;
        env.log->write(lcUiOffline(), QStringLiteral("The book %1 is damaged: %2").arg(contentCode, error.text()));
    } catch (...) {
        failed = std::current_exception();
        env.log->write(
            lcUiOffline(),
            QStringLiteral("The book %1 could not be opened: %2").arg(contentCode, kovalin::errorText(failed)));
    }
    if (!page)
        co_return;
    if (damaged)
        page->showError(texts::bookBroken(), texts::errorPrefix() + texts::bookDamaged());
    else if (!failed)
        page->showDocument(std::move(book));
    else
        // The log keeps the store's own words; the reader reads the screens' language.
        page->showError(texts::bookBroken(), texts::errorPrefix() + texts::bookFailure(failed));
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
    // The damaged file is deleted: nothing may still read it.
    page->letGoOfTheBook();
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
    m_state = Body::Loading;
    m_body->setCurrentWidget(m_loadingPage);
}

void BookViewerPage::showDocument(ReadableBook book)
{
    // The reader comes once the worker has the first pages' sizes; until then the page loads.
    m_document->open(std::move(book));
}

void BookViewerPage::showError(const QString &headline, const QString &reason)
{
    m_errorHeadline->setText(headline);
    m_error->setText(reason);
    // Nothing more of the book is shown: its worker goes.
    letGoOfTheBook();
    m_state = Body::Error;
    m_body->setCurrentWidget(m_errorPage);
    m_downloadAgain->setAccessibleDescription(reason);
    m_downloadAgain->setFocus();
    announce(window(), headline + QLatin1Char(' ') + reason);
}

QString BookViewerPage::errorText() const
{
    return m_error->text();
}

void BookViewerPage::focusInEvent(QFocusEvent *event)
{
    // The page passes its focus on to what its body offers: the reader, or the way out of an error.
    Page::focusInEvent(event);
    if (m_state == Body::Error)
        m_downloadAgain->setFocus(event->reason());
    else if (m_state == Body::Reader)
        m_reader->view()->setFocus(event->reason());
}

void BookViewerPage::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // The window names the book while it is read, as a reader's window does.
    if (QWidget *top = window(); top != this) {
        if (m_windowTitle.isNull())
            m_windowTitle = top->windowTitle();
        top->setWindowTitle(texts::bookWindowTitle(m_book.title, m_windowTitle));
    }
}

void BookViewerPage::hideEvent(QHideEvent *event)
{
    Page::hideEvent(event);
    if (QWidget *top = window(); top != this && !m_windowTitle.isNull())
        top->setWindowTitle(m_windowTitle);
}

QString toString(BookViewerPage::Body state)
{
    switch (state) {
    case BookViewerPage::Body::Loading: return QStringLiteral("loading");
    case BookViewerPage::Body::Error: return QStringLiteral("error");
    case BookViewerPage::Body::Reader: return QStringLiteral("viewer");
    }
    return {};
}

} // namespace kovalin
