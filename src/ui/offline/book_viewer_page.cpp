#include "ui/offline/book_viewer_page.h"

#include "core/async/task_runner.h"
#include "core/base/error.h"
#include "core/store/book_store.h"
#include "ui/texts.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/title_bar.h"

#include <QFile>
#include <QLabel>
#include <QPdfDocument>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kovalin {

BookViewerPage::BookViewerPage(Environment &env, BorrowItem book, QWidget *parent)
    : Page(parent), m_book(std::move(book)), m_body(new QStackedLayout), m_error(new QLabel(this)),
      m_pageLabel(new QLabel(this)), m_view(new PdfPageView(this)), m_document(new QPdfDocument(this))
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
    spinnerLayout->addWidget(new Spinner(spinnerPage), 0, Qt::AlignCenter);
    // The error may name a content code from the library: plain text only.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_body->addWidget(spinnerPage);
    m_body->addWidget(m_error);
    m_body->addWidget(m_view);
    m_state = QStringLiteral("loading");
    connect(m_view, &PdfPageView::currentPageChanged, this, &BookViewerPage::updatePageLabel);
    connect(m_view, &PdfPageView::renderingFailed, this, [this] { showError(texts::bookCannotBeShown()); });
    startDetached(decrypt(QPointer<BookViewerPage>(this), env, m_book.contentCode), *env.log,
                  QStringLiteral("decrypting a book"));
}

BookViewerPage::~BookViewerPage()
{
    // The document must let go of its device before the buffer goes.
    m_view->setDocument(nullptr);
    delete m_document;
    m_document = nullptr;
}

QCoro::Task<> BookViewerPage::decrypt(QPointer<BookViewerPage> page, Environment &env, QString contentCode)
{
    // Each opening decrypts the book again, with a store of its own.
    BookStore store(env);
    QString failure;
    QByteArray pdf;
    try {
        const QString file = co_await store.decrypt(contentCode);
        auto read = [file] {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("Cannot read the decrypted book: %1").arg(in.errorString()));
            return in.readAll();
        };
        pdf = co_await runOnWorker(std::move(read));
    } catch (...) {
        failure = kovalin::errorText(std::current_exception());
    }
    if (!page)
        co_return;
    if (failure.isEmpty())
        page->showDocument(std::move(pdf));
    else
        page->showError(failure);
}

void BookViewerPage::showDocument(QByteArray pdf)
{
    m_bytes = std::move(pdf);
    m_buffer.setData(m_bytes);
    m_buffer.open(QIODevice::ReadOnly);
    m_document->load(&m_buffer);
    if (m_document->status() != QPdfDocument::Status::Ready) {
        showError(texts::bookCannotBeShown());
        return;
    }
    m_view->setDocument(m_document);
    m_state = QStringLiteral("viewer");
    m_body->setCurrentWidget(m_view);
    updatePageLabel();
    m_view->setFocus();
}

void BookViewerPage::showError(const QString &text)
{
    m_error->setText(texts::errorPrefix() + text);
    m_state = QStringLiteral("error");
    m_body->setCurrentWidget(m_error);
}

QString BookViewerPage::errorText() const
{
    return m_error->text();
}

void BookViewerPage::updatePageLabel()
{
    // The view's count: the document's own would wait for a page being rendered.
    if (m_view->pageCount() > 0)
        m_pageLabel->setText(QStringLiteral("%1 / %2").arg(m_view->currentPage() + 1).arg(m_view->pageCount()));
}

double BookViewerPage::maxZoom() const
{
    return m_view->maxZoom();
}

} // namespace kovalin
