#include "ui/widgets/sync_indicator.h"

#include "core/base/control_text.h"
#include "ui/texts.h"
#include "ui/widgets/accessibility.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace kovalin {

namespace {
constexpr int kWidth = 420;
constexpr int kMargin = 16;
constexpr int kBarSteps = 1000;

// A book's title from the library on one line; its code when it has none.
QString shownTitle(const SyncActivity::Step &step)
{
    const QString title = shownText(step.title).simplified();
    return escapeControls(title.isEmpty() ? step.contentCode : title);
}
} // namespace

SyncIndicator::SyncIndicator(std::shared_ptr<SyncActivity> activity, QWidget *window)
    : QFrame(window), m_activity(std::move(activity)), m_text(new QLabel(this)), m_title(new QLabel(this)),
      m_bar(new QProgressBar(this)), m_retry(new QPushButton(texts::retry(), this)), m_dismiss(new QToolButton(this))
{
    setObjectName(QStringLiteral("syncIndicator"));
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(QStringLiteral("#syncIndicator { background: palette(window); border: 1px solid palette(mid); "
                                 "border-radius: 12px; }"));

    // Library text is never markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setObjectName(QStringLiteral("syncText"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("syncTitle"));
    m_title->setForegroundRole(QPalette::PlaceholderText);
    m_bar->setObjectName(QStringLiteral("thinProgress"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(3);
    // A screen reader follows the run by its bar, named after the card's line.
    m_bar->setAccessibleName(texts::syncProgress());
    m_retry->setObjectName(QStringLiteral("syncRetry"));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_dismiss->setObjectName(QStringLiteral("syncDismiss"));
    m_dismiss->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setToolTip(texts::syncDismiss());
    m_dismiss->setAccessibleName(texts::syncDismiss());
    // Reachable by Tab, but a click leaves the focus where the user was working (the web page).
    m_retry->setFocusPolicy(Qt::TabFocus);
    m_dismiss->setFocusPolicy(Qt::TabFocus);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(16, 10, 10, 10);
    layout->setHorizontalSpacing(8);
    layout->setVerticalSpacing(6);
    layout->addWidget(m_text, 0, 0);
    layout->addWidget(m_retry, 0, 1);
    layout->addWidget(m_dismiss, 0, 2);
    layout->addWidget(m_title, 1, 0, 1, 3);
    layout->addWidget(m_bar, 2, 0, 1, 3);
    layout->setColumnStretch(0, 1);

    connect(m_retry, &QPushButton::clicked, this, &SyncIndicator::retryRequested);
    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        // The focus goes back where the reader was before Tab brought it here, not to whatever
        // follows the card.
        const QPointer<QWidget> back = m_focusBefore;
        const bool hadFocus = isAncestorOf(QApplication::focusWidget());
        m_activity->dismissFailure();
        if (hadFocus && back && back->isVisible())
            back->setFocus(Qt::OtherFocusReason);
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (now && isAncestorOf(now) && !(old && isAncestorOf(old)))
            m_focusBefore = old;
    });
    connect(m_activity.get(), &SyncActivity::changed, this, &SyncIndicator::refresh);
    window->installEventFilter(this);
    refresh();
}

SyncIndicator::~SyncIndicator() = default;

QString SyncIndicator::text() const
{
    return m_text->text();
}

QString SyncIndicator::bookTitle() const
{
    return m_title->isVisibleTo(this) ? m_title->text() : QString();
}

bool SyncIndicator::showsFailure() const
{
    return !m_activity->isRunning() && m_activity->hasFailed();
}

void SyncIndicator::refresh()
{
    const SyncActivity &activity = *m_activity;
    const bool running = activity.isRunning();
    const bool failed = showsFailure();
    m_text->setWordWrap(failed);
    m_retry->setVisible(failed);
    m_dismiss->setVisible(failed);
    m_title->setVisible(running && activity.step().count > 0);
    m_bar->setVisible(running);
    if (running) {
        const SyncActivity::Step &step = activity.step();
        if (step.count == 0) {
            m_text->setText(texts::syncPreparing());
            m_bar->setRange(0, 0);
        } else {
            // The bar shows the whole run, the line the book under way.
            const double ofBook =
                step.total > 0 ? std::clamp(double(step.received) / double(step.total), 0.0, 1.0) : 0.0;
            m_text->setText(step.total > 0 ? texts::syncBookOfPercent(step.index, step.count, int(ofBook * 100))
                                           : texts::syncBookOf(step.index, step.count));
            m_title->setText(m_title->fontMetrics().elidedText(shownTitle(step), Qt::ElideRight, kWidth - 32));
            m_bar->setRange(0, kBarSteps);
            m_bar->setValue(int((step.index - 1 + ofBook) / step.count * kBarSteps));
        }
    } else if (failed) {
        const SyncActivity::Failure &failure = activity.failure();
        m_text->setText(failure.endedEarly ? texts::syncEndedEarly() : texts::syncBooksFailed(failure.failedBooks));
    }
    m_bar->setAccessibleDescription(m_text->text());
    // A failure is said once as it comes; the run's start and its progress are the bar's.
    if (failed && !m_saidFailure)
        announce(parentWidget(), m_text->text());
    m_saidFailure = failed;
    setVisible(running || failed);
    if (!isHidden())
        place();
}

void SyncIndicator::place()
{
    QWidget *window = parentWidget();
    adjustSize();
    move(window->width() - width() - kMargin, window->height() - height() - kMargin);
}

bool SyncIndicator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden())
        place();
    return QFrame::eventFilter(watched, event);
}

} // namespace kovalin
