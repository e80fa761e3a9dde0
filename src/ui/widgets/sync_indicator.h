#pragma once

#include "core/sync_activity.h"

#include <QFrame>
#include <QPointer>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kovalin {

// A small card in the bottom corner of the window that shows the book synchronisation under way
// (book i of n, its percent and title) or, once a run has failed, one line with a retry. It never
// takes the focus on its own and covers nothing but its corner; dialogs drawn later lie above it.
class SyncIndicator : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncIndicator)
public:
    SyncIndicator(std::shared_ptr<SyncActivity> activity, QWidget *window);
    ~SyncIndicator() override;

    // What the card says now: the progress line or the failure line, and the book's title.
    QString text() const;
    QString bookTitle() const;
    bool showsFailure() const;
    QPushButton *retryButton() const { return m_retry; }
    QToolButton *dismissButton() const { return m_dismiss; }

Q_SIGNALS:
    // The user asks for a new synchronisation after a failed one.
    void retryRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place();

    QPointer<QWidget> m_focusBefore;
    bool m_saidFailure = false;

    std::shared_ptr<SyncActivity> m_activity;
    QLabel *m_text;
    QLabel *m_title;
    QProgressBar *m_bar;
    QPushButton *m_retry;
    QToolButton *m_dismiss;
};

} // namespace kovalin
