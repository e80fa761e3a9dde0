#pragma once

#include "core/sync_activity.h"

#include <QFrame>
#include <QPointer>

#include <memory>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kovalin {

// A small card at the foot of the window that shows the book synchronisation under way (book i
// of n, its percent and title) or, once a run has failed, one line with a retry. It never takes
// the focus on its own and never covers the page: it takes its own room beneath it, at the right,
// and is never wider than the window (its lines wrap, the title is cut short with "…").
class SyncIndicator : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncIndicator)
public:
    explicit SyncIndicator(std::shared_ptr<SyncActivity> activity, QWidget *parent = nullptr);
    ~SyncIndicator() override;

    // What the card says now: the progress line or the failure line, and the book's title.
    QString text() const;
    QString bookTitle() const;
    bool showsFailure() const;
    QPushButton *retryButton() const { return m_retry; }
    QToolButton *dismissButton() const { return m_dismiss; }

    // Lays host out as content above and this indicator beneath it, at the right: content
    // shrinks by the indicator's height while it shows, and by nothing once it has gone.
    void layOutBeneath(QWidget *content, QWidget *host);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The user asks for a new synchronisation after a failed one.
    void retryRequested();

private:
    void refresh();

    QPointer<QWidget> m_focusBefore;
    bool m_saidFailure = false;
    bool m_wasRunning = false;

    std::shared_ptr<SyncActivity> m_activity;
    QLabel *m_text;
    QLabel *m_title;
    QProgressBar *m_bar;
    QPushButton *m_retry;
    QToolButton *m_dismiss;
    // The row of the host's layout that holds the card, once it has one.
    QHBoxLayout *m_row = nullptr;
};

} // namespace kovalin
