#pragma once

#include "core/environment.h"
#include "core/library/borrow_records.h"
#include "ui/offline/shelf_covers.h"
#include "ui/offline/shelf_view.h"
#include "ui/widgets/navigation_stack.h"

#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QPointer>

#include <functional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QStackedLayout;

namespace kovalin {

class ShelfModel;
class Spinner;

// A cover comes from the library's server, so its file may announce any size. Covers are
// refused above 32 million pixels (what Qt's decoders allocate at most by default: 128 MB at 4
// bytes a pixel; a cover scanned at 600 dpi from a 17 x 24 cm book has 23 million) or 16384
// pixels a side, and above kMaxCoverBytes of file; the rest decode straight to the box they are
// shown in (at most kCoverBox, which holds the largest card: a sixth of a 3840-pixel window).
inline constexpr qint64 kMaxCoverPixels = 32'000'000;
inline constexpr int kMaxCoverSide = 16384;
inline constexpr QSize kCoverBox(640, 960);
// The cover in the file, fitted within the box (and kCoverBox) keeping its aspect ratio, never
// enlarged, or a null image when it is refused or cannot be read.
QImage readCover(const QString &file, QSize box = kCoverBox);

// What the shelf takes from outside besides the environment.
struct ShelfOptions {
    // The moment the due lines are reckoned from.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Reads a cover for a box of device pixels; it runs on pool threads.
    ShelfCovers::Reader readCover = [](const QString &file, QSize box) { return kovalin::readCover(file, box); };
};

// The shelf of downloaded books: a grid of cards (cover, title, author, due date, download
// state), with a filter and a sort choice once there are more books than one screen holds.
// Choosing a card, the online button and a back request raise requests; the window decides
// what follows.
class ShelfPage : public Page {
    Q_OBJECT
public:
    enum class Sort { Title, Author, Due };
    // What the body shows; NoMatch is the grid's place when the filter leaves no book.
    enum class Body { Loading, Empty, Opening, Grid, NoMatch };
    // The preferences key of the sort choice ("title", "author" or "due").
    static inline const QString kSortKey = QStringLiteral("shelf_sort");

    explicit ShelfPage(Environment &env, QWidget *parent = nullptr, ShelfOptions options = {});
    ~ShelfPage() override;

    bool allowsBack() const override { return false; }
    void backRefused() override { Q_EMIT exitRequested(); }

    // Shows the opening state and asks for the viewer, or says that the book file is missing.
    // The shelf lists its books again once it is shown after the viewer, and gives the card of
    // this book the focus.
    void openBook(const BorrowItem &book);

    bool isOpening() const { return m_opening; }
    Body bodyState() const { return m_state; }
    int columns() const { return m_view->columns(); }
    ShelfView *grid() const { return m_view; }
    // The card of a book as the grid shows it (invalid when filtered out or not on the shelf).
    QModelIndex indexOf(const QString &contentCode) const;
    QWidget *filterBar() const { return m_bar; }
    QLineEdit *filterField() const { return m_filter; }
    QComboBox *sortChoice() const { return m_sort; }
    Sort sort() const { return m_sortOrder; }
    void setSort(Sort sort);
    const ShelfCovers &covers() const { return *m_covers; }

Q_SIGNALS:
    void bookChosen(const kovalin::BorrowItem &book);
    void onlineRequested();
    void exitRequested();
    // The body was shown (after a start, a reload or the viewer) and is usable: every card in
    // view has been painted with its cover or without one that cannot be read; or the shelf is
    // empty.
    void settled();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void focusGridIfUnfocused();
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reload();
    void showState(Body state);
    void showFilterResult();
    void arrangeBar();
    void updateBar();
    void queueNearRows();
    void updateNearRows();
    void placeRetryButtons(int first, int last);
    void checkSettled();
    void choose(const QModelIndex &index);
    static QCoro::Task<> load(QPointer<ShelfPage> page, quint64 ticket);

    Environment &m_env;
    ShelfOptions m_options;
    bool m_opening = false;
    Body m_state = Body::Loading;
    QStackedLayout *m_body;
    Spinner *m_spinner;
    QLabel *m_empty;
    QWidget *m_openingCover;
    QWidget *m_gridPage;
    QWidget *m_bar;
    QGridLayout *m_barLayout;
    QLineEdit *m_filter;
    QLabel *m_sortLabel;
    QComboBox *m_sort;
    // Whether the sort stands beneath the filter, once the bar has been arranged.
    bool m_barArranged = false;
    bool m_barStacked = false;
    QStackedLayout *m_gridBody;
    QLabel *m_noMatch;
    ShelfModel *m_model;
    QSortFilterProxyModel *m_proxy;
    ShelfView *m_view;
    ShelfCovers *m_covers;
    Sort m_sortOrder = Sort::Title;
    // The book the viewer was opened on, whose card gets the focus back.
    QString m_lastOpened;
    quint64 m_loads = 0;
    bool m_reloadQueued = false;
    bool m_nearRowsQueued = false;
    bool m_settlePending = false;
    bool m_syncRunning = false;
};

// The state's name in diagnostics: "loading", "empty", "opening", "grid" or "no-match".
QString toString(ShelfPage::Body state);

} // namespace kovalin
