#pragma once

#include "ui/browser/web_view.h"
#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/shell/navigation_stack.h"

#include <QCoroTask>
#include <QPointer>

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace kovalin {

class Spinner;

// Columns of the shelf's grid for the width available to it.
int shelfColumns(double width);

// The shelf of downloaded books: a grid of cards (cover, title, author); a card opens its
// book in the viewer, the online button returns to online mode once the network is back, and
// a back request asks whether to close the program.
class LocalPdfListPage : public Page {
    Q_OBJECT
public:
    LocalPdfListPage(Environment &env, WebViewFactory &webViews, QWidget *parent = nullptr);

    bool allowsBack() const override { return false; }
    void backRefused() override;
    void setExitProgram(std::function<void(int)> exitProgram) { m_exitProgram = std::move(exitProgram); }

    QCoro::Task<> openBook(BorrowItem book);
    QCoro::Task<> goOnline();
    QCoro::Task<> _handleBackPress();
    QCoro::Task<bool> _showExitConfirmation();

    bool isOpening() const { return _isOpening; }
    // What the body shows: "loading", "empty", "opening" or "grid".
    QString bodyState() const { return m_state; }
    int columns() const { return m_columns; }
    QWidget *grid() const { return m_grid; }

Q_SIGNALS:
    void listShown();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void reload();
    void show(const QString &state);
    void layoutGrid();
    static QCoro::Task<> load(QPointer<LocalPdfListPage> page, quint64 ticket);

    Environment &m_env;
    WebViewFactory &m_webViews;
    bool _isOpening = false;
    QString m_state;
    QStackedLayout *m_body;
    Spinner *m_spinner;
    QLabel *m_empty;
    QWidget *m_opening;
    QScrollArea *m_scroll;
    QWidget *m_grid;
    QList<QWidget *> m_cards;
    int m_columns = 0;
    quint64 m_loads = 0;
    bool m_reloadQueued = false;
    std::function<void(int)> m_exitProgram;
};

// The title bar of the offline screens: an optional back control, a title, the online button.
QWidget *offlineTitleBar(const QString &title, QWidget *parent, const std::function<void()> &onOnline,
                         const std::function<void()> &onBack = {});
// A wireless-network icon drawn in the theme's colour.
QIcon wirelessIcon(const QColor &color);

} // namespace kovalin
