#include "ui/widgets/sync_indicator.h"

#include "core/base/control_text.h"
#include "ui/texts.h"
#include "ui/widgets/accessibility.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kovalin {

namespace {
// The card's width where the window allows it.
constexpr int kWidth = 420;
// Between the card and the window's edges, and above it.
constexpr int kMargin = 16;
// The bar moves a step per percent of a book, as the line does: a screen reader hears it move
// no more often than the line changes, however small the pieces that arrive.
constexpr int kStepsPerBook = 100;

// One line that ends in "…" where the card is narrower than its text; the text itself is cut
// for the card's widest.
class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area, int(Qt::AlignVCenter | Qt::AlignLeading),
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// A book's title from the library on one line; its code when it has none.
QString shownTitle(const SyncActivity::Step &step)
{
    const QString title = shownText(step.title).simplified();
    return escapeControls(title.isEmpty() ? step.contentCode : title);
}
} // namespace

SyncIndicator::SyncIndicator(std::shared_ptr<SyncActivity> activity, QWidget *parent)
    : QFrame(parent), m_activity(std::move(activity)), m_text(new QLabel(this)), m_title(new ElidingLabel(this)),
      m_bar(new QProgressBar(this)), m_retry(new QPushButton(texts::retry(), this)), m_dismiss(new QToolButton(this))
{
    setObjectName(QStringLiteral("syncIndicator"));
    setFocusPolicy(Qt::NoFocus);
    // As wide as kWidth where the window allows it, narrower where it does not.
    setMaximumWidth(kWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);

    // Library text is never markup. The lines wrap rather than leave the card.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setObjectName(QStringLiteral("syncText"));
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
    // The retry has a row of its own beneath the line, so that the line has the card's width to
    // wrap in however narrow the window and however large the text.
    layout->addWidget(m_text, 0, 0);
    layout->addWidget(m_dismiss, 0, 1, Qt::AlignTop);
    layout->addWidget(m_title, 1, 0, 1, 2);
    layout->addWidget(m_bar, 2, 0, 1, 2);
    layout->addWidget(m_retry, 3, 0, 1, 2, Qt::AlignRight);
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
            const int percent =
                step.total > 0 ? int(std::clamp(double(step.received) / double(step.total), 0.0, 1.0) * 100) : 0;
            m_text->setText(step.total > 0 ? texts::syncBookOfPercent(step.index, step.count, percent)
                                           : texts::syncBookOf(step.index, step.count));
            m_title->setText(m_title->fontMetrics().elidedText(shownTitle(step), Qt::ElideRight, kWidth));
            m_bar->setRange(0, step.count * kStepsPerBook);
            m_bar->setValue((step.index - 1) * kStepsPerBook + percent);
        }
    } else if (failed) {
        const SyncActivity::Failure &failure = activity.failure();
        m_text->setText(failure.endedEarly ? texts::syncEndedEarly() : texts::syncBooksFailed(failure.failedBooks));
    }
    // Each setting is an event a screen reader hears: only a new line is one.
    if (m_bar->accessibleDescription() != m_text->text())
        m_bar->setAccessibleDescription(m_text->text());
    // The outcome is said once as it comes, a failure with its line; the run's start and its
    // progress are the bar's.
    if (failed && !m_saidFailure)
        announce(window(), m_text->text());
    else if (m_wasRunning && !running && !failed)
        announce(window(), texts::syncDone());
    m_saidFailure = failed;
    m_wasRunning = running;
    const bool shown = running || failed;
    // The row's margins go with the card: an empty row would keep them.
    if (m_row)
        m_row->setContentsMargins(shown ? QMargins(kMargin, kMargin / 2, kMargin, kMargin) : QMargins());
    setVisible(shown);
}

QSize SyncIndicator::sizeHint() const
{
    // The lines wrap: the width is the card's own, the height what they need at that width.
    const int width = std::max(kWidth, minimumSizeHint().width());
    return {width, hasHeightForWidth() ? heightForWidth(width) : QFrame::sizeHint().height()};
}

void SyncIndicator::layOutBeneath(QWidget *content, QWidget *host)
{
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(content, 1);
    m_row = new QHBoxLayout;
    m_row->addStretch(1);
    m_row->addWidget(this);
    column->addLayout(m_row);
    refresh();
}

} // namespace kovalin
