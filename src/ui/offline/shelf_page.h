#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/widgets/navigation_stack.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace kovalin {

class BookCard;
class Spinner;

// Columns of the shelf's grid for the width available to it.
int shelfColumns(double width);

// A cover comes from the library's server, so its file may announce any size. Covers are
// refused above 32 million pixels (what Qt's decoders allocate at most by default: 128 MB at 4
// bytes a pixel; a cover scanned at 600 dpi from a 17 x 24 cm book has 23 million) or 16384
// pixels a side, and above kMaxCoverBytes of file; the rest decode straight to kCoverBox, which holds
// the largest card (a sixth of a 3840-pixel window, 640 x 925), so a card keeps at most 2.4 MB.
inline constexpr qint64 kMaxCoverPixels = 32'000'000;
inline constexpr int kMaxCoverSide = 16384;
inline constexpr QSize kCoverBox(640, 960);
// The cover in the file, fitted within kCoverBox keeping its aspect ratio (never enlarged), or
// a null image when it is refused or cannot be read.
QImage readCover(const QString &file);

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
