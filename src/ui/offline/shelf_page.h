#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/widgets/navigation_stack.h"

#include <QCoroTask>
#include <QPointer>

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace kovalin {

class BookCard;
class Spinner;

// Columns of the shelf's grid for the width available to it.
int shelfColumns(double width);

// The shelf of downloaded books: a grid of cards (cover, title, author). Choosing a card, the
// online button and a back request raise requests; the window decides what follows.
class ShelfPage : public Page {
    Q_OBJECT
public:
    explicit ShelfPage(Environment &env, QWidget *parent = nullptr);

    bool allowsBack() const override { return false; }
    void backRefused() override { Q_EMIT exitRequested(); }

    // Shows the opening state and asks for the viewer, or says that the book file is missing.
    // The shelf lists its books again once it is shown after the viewer.
    void openBook(const BorrowItem &book);

    bool isOpening() const { return m_opening; }
    // What the body shows: "loading", "empty", "opening" or "grid".
    QString bodyState() const { return m_state; }
    int columns() const { return m_columns; }
    QWidget *grid() const { return m_grid; }

Q_SIGNALS:
    void bookChosen(const kovalin::BorrowItem &book);
    void onlineRequested();
    void exitRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void reload();
    void showState(const QString &state);
    void layoutGrid();
    static QCoro::Task<> load(QPointer<ShelfPage> page, quint64 ticket);

    Environment &m_env;
    bool m_opening = false;
    QString m_state;
    QStackedLayout *m_body;
    Spinner *m_spinner;
    QLabel *m_empty;
    QWidget *m_openingCover;
    QScrollArea *m_scroll;
    QWidget *m_grid;
    QList<BookCard *> m_cards;
    int m_columns = 0;
    quint64 m_loads = 0;
    bool m_reloadQueued = false;
};

} // namespace kovalin
