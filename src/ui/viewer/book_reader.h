#pragma once

#include "ui/viewer/pdf_page_view.h"
#include "ui/viewer/read_aloud.h"
#include "ui/viewer/reader_search.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace kovalin {

class ReadingState;

// The reader around a PdfPageView: a toolbar (page, zoom, fit, tint, search, outline, read
// aloud), a search bar, a bar for reading aloud, an outline panel, and the offer to continue on
// the page where the reader last stopped, which it keeps in the reading state.
class BookReader : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookReader)
public:
    // speech: the voice that reads aloud, nullptr where there is none (the reader says so).
    BookReader(ReadingState &reading, QString contentCode, SpeechEngine *speech = nullptr, QWidget *parent = nullptr);
    // Stores the page reached if it changed since the book was opened.
    ~BookReader() override;

    // Not owned; an open document, or nullptr to let go of it. The book opens on page 1, in the
    // tint last chosen, with the offer to continue where the reader stopped.
    void setDocument(DocumentService *document);
    PdfPageView *view() const { return m_view; }

    QWidget *toolbar() const { return m_toolbar; }
    QLineEdit *pageField() const { return m_pageField; }
    QToolButton *outlineButton() const { return m_outlineButton; }
    QTreeView *outlinePanel() const { return m_outline; }
    // The worker has answered for the outline (it comes behind the first pages).
    bool isOutlineRead() const { return m_outlineRead; }
    // The outline could not be read within the worker's limits: the panel says so.
    bool isOutlineBroken() const { return m_outlineBroken; }
    // What the toolbar has no room for at its width.
    QMenu *overflowMenu() const { return m_moreMenu; }

    QWidget *searchBar() const { return m_searchBar; }
    QLineEdit *searchField() const { return m_searchField; }
    // "3 / 17", "Mencari…" until a first hit, "Tidak ditemukan", or empty without a search.
    QString searchStatus() const { return m_search.status(); }
    // Pages remain to be searched for the text in the search field.
    bool isSearching() const { return m_search.isSearching(); }
    int hitCount() const { return int(m_search.hits().size()); }

    QAction *readAloudAction() const { return m_readAloudAction; }
    ReadAloud &readAloud() { return m_readAloud; }
    // Shown while reading aloud, and to say it cannot be done.
    QWidget *readAloudBar() const { return m_readAloudBar; }
    QString readAloudStatus() const;

    QWidget *continueBar() const { return m_continueBar; }
    QPushButton *continueButton() const { return m_continueButton; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    using Drawing = std::function<QIcon(const QColor &ink)>;
    // Sets the icon drawn in the palette's text colour, and again whenever the palette changes.
    void drawIcon(QObject *target, Drawing draw);

    void buildToolbar();
    void buildSearchBar();
    void buildContinueBar();
    void buildReadAloudBar();
    void toggleReadAloud();
    void togglePause();
    void showReadAloud();
    void closeReadAloudBar();
    void arrangeToolbar();
    void arrangeBody();

    void showPage(int page);
    void goToEnteredPage();
    void updateZoom();
    void updateFit();
    // Remember::Yes stores the tint as the book's; a tint that came from the store is only shown.
    enum class Remember { No, Yes };
    void setTint(PdfPageView::Tint tint, Remember remember);

    void openSearch();
    void closeSearch();
    void startSearch();
    void stepHit(int step);
    void showSearchStatus();
    // Whether the view moves to the current hit, or stays where the reader is.
    enum class Reveal { None, CurrentHit };
    void showHits(Reveal reveal);

    void setOutlineShown(bool shown);
    void showOutline(const QList<document::OutlineEntry> &entries);
    void showBrokenOutline();
    bool outlineLiesOverPage() const;
    void openOutlineEntry(const QModelIndex &index);

    void offerReadingPlace();
    void storeReadingPlace();

    ReadingState &m_reading;
    QString m_contentCode;
    QPointer<DocumentService> m_document;
    QList<QMetaObject::Connection> m_documentConnections;

    QWidget *m_toolbar;
    QLineEdit *m_pageField;
    QLabel *m_pageTotal;
    QLabel *m_zoomLabel;
    QToolButton *m_outlineButton;
    QToolButton *m_moreButton;
    QMenu *m_moreMenu;
    QMenu *m_tintMenu;
    QAction *m_outlineAction;
    QAction *m_zoomInAction;
    QAction *m_zoomOutAction;
    QAction *m_fitWidthAction;
    QAction *m_fitPageAction;
    QAction *m_tintAction;
    QList<QAction *> m_tintActions;
    QAction *m_searchAction;
    QAction *m_readAloudAction;
    // The buttons that go under "⋯" when the toolbar is narrow, the last given up first.
    QList<QToolButton *> m_collapsible;

    QWidget *m_searchBar;
    QLineEdit *m_searchField;
    QLabel *m_searchStatus;

    QWidget *m_readAloudBar;
    QLabel *m_readAloudStatus;
    QToolButton *m_pauseButton;
    QToolButton *m_stopReadingButton;
    QComboBox *m_speedBox;

    QWidget *m_continueBar;
    QLabel *m_continueText;
    QPushButton *m_continueButton;
    int m_offeredPage = 0;

    QWidget *m_body;
    PdfPageView *m_view;
    QTreeView *m_outline;
    QStandardItemModel *m_outlineModel;
    bool m_outlineRead = false;
    bool m_outlineBroken = false;

    ReaderSearch m_search;
    ReadAloud m_readAloud;
    // The icons drawn in the palette's text colour, by their action or button (all children).
    QHash<QObject *, Drawing> m_icons;

    int m_page = 0;
    bool m_pageMoved = false;
    QTimer m_storeTimer;
};

} // namespace kovalin
