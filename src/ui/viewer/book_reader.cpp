/*
 * Shows a PDF document with a toolbar, an outline, a search bar, a read-aloud bar and an offer to
 * continue where reading stopped. setDocument is the centre: it stores the place in the old book,
 * resets what belongs to it and brings the controls in line with the new one. User actions go to
 * the page view, the search or the voice, and their signals come back to the show and update
 * methods, which set the controls. Page numbers are counted from 0 inside and from 1 in the
 * fields, texts and stored places.
 */
#include "ui/viewer/book_reader.h"

#include "core/base/error.h"
#include "core/reading/reading_state.h"
#include "ui/texts.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/reader_icons.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace kovalin {

namespace {

using Tint = PdfPageView::Tint;
using Fit = PdfPageView::Fit;

// A page passed in a quick scroll is not worth a write; the place is stored once reading rests.
constexpr int kStoreDelayMs = 1000;
constexpr int kIconSize = 20;
// From this width the outline sits beside the page; below it, it lies over the page, leaving a
// strip of the page visible.
constexpr int kDockedOutlineMinWidth = 640;
constexpr int kOutlineWidth = 260;
constexpr int kOverlayStrip = 56;
// Holds the entry's page counted from 0, or -1 on the row that reports a broken outline;
// openOutlineEntry refuses a page outside the document.
constexpr int kOutlinePageRole = Qt::UserRole + 1;
constexpr int kOutlineLocationRole = Qt::UserRole + 2;
// The voice's rate for each speed offered, from -1 (slowest) to 1 (fastest).
constexpr double kSpeeds[] = {-0.4, 0.0, 0.4, 0.8};

// The keys as the platform writes them: the same sequence shows as words on Windows and as symbols
// on macOS.
QString shortcutText(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::NativeText);
}

// An icon button: a screen reader says its name, a pointer shows its tooltip.
QToolButton *toolButton(QWidget *parent, const QString &name, const QString &accessibleName = {})
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(accessibleName);
    // Styles leave tool buttons out of the Tab chain; the keyboard must reach them all.
    button->setFocusPolicy(Qt::TabFocus);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

// The widgets of a bar in the order of its row. Stretches have no widget and are skipped; hidden
// widgets are kept, which the Tab chain needs because the bars are still hidden when it is built.
QList<QWidget *> rowWidgets(const QWidget *row)
{
    QList<QWidget *> widgets;
    for (int i = 0; i < row->layout()->count(); ++i)
        if (QWidget *widget = row->layout()->itemAt(i)->widget())
            widgets.append(widget);
    return widgets;
}

// Return and the keypad's Enter are different keys in Qt; both have to count.
bool isEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

BookReader::BookReader(ReadingState &reading, QString contentCode, SpeechEngine *speech, QWidget *parent)
    : QWidget(parent), m_reading(reading), m_contentCode(std::move(contentCode)), m_toolbar(new QWidget(this)),
      m_searchBar(new QWidget(this)), m_readAloudBar(new QWidget(this)), m_continueBar(new QWidget(this)),
      m_body(new QWidget(this)), m_view(new PdfPageView(m_body)), m_outline(new QTreeView(m_body)),
      m_outlineModel(new QStandardItemModel(this)), m_readAloud(speech, *m_view)
{
    setObjectName(QStringLiteral("bookReader"));
    // The toolbar comes first: buildReadAloudBar ends in showReadAloud, which already sets the
    // toolbar's read-aloud action.
    buildToolbar();
    buildContinueBar();
    buildSearchBar();
    buildReadAloudBar();

    m_outline->setObjectName(QStringLiteral("outlinePanel"));
    m_outline->setAccessibleName(texts::readerOutline());
    m_outline->setModel(m_outlineModel);
    m_outline->setHeaderHidden(true);
    m_outline->setUniformRowHeights(true);
    m_outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outline->hide();
    m_outline->installEventFilter(this);
    connect(m_outline, &QTreeView::clicked, this, &BookReader::openOutlineEntry);
    connect(m_outline, &QTreeView::activated, this, &BookReader::openOutlineEntry);
    m_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The body has no layout, so its Resize events are what places the page and the outline
    // (arrangeBody).
    m_body->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_continueBar);
    layout->addWidget(m_searchBar);
    layout->addWidget(m_readAloudBar);
    layout->addWidget(m_body, 1);

    connect(m_view, &PdfPageView::currentPageChanged, this, &BookReader::showPage);
    connect(m_view, &PdfPageView::zoomChanged, this, &BookReader::updateZoom);
    connect(m_view, &PdfPageView::fitChanged, this, &BookReader::updateFit);

    connect(&m_search, &ReaderSearch::hitsChanged, this, [this](bool reveal) {
        showHits(reveal ? Reveal::CurrentHit : Reveal::None);
        showSearchStatus();
    });
    // Each start of a running timer begins the wait again, so only the last page of a quick scroll
    // is stored: pages shown at 0, 400 and 900 ms lead to one write at about 1900 ms.
    m_storeTimer.setSingleShot(true);
    m_storeTimer.setInterval(kStoreDelayMs);
    connect(&m_storeTimer, &QTimer::timeout, this, &BookReader::storeReadingPlace);

    // Keys of the whole reader that no button shows.
    const auto key = [this](const QKeySequence &keys, auto handler) {
        auto *action = new QAction(this);
        action->setShortcut(keys);
        // The keys work while the focus is in the reader or one of its children, and leave the
        // rest of the window alone. The context is taken from the widgets an action is added to,
        // hence addAction on the reader.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_G), [this] {
        m_pageField->setFocus(Qt::ShortcutFocusReason);
        m_pageField->selectAll();
    });
    key(QKeySequence(Qt::Key_F3), [this] {
        if (m_searchBar->isHidden())
            openSearch();
        else
            stepHit(1);
    });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (m_searchBar->isHidden())
            openSearch();
        else
            stepHit(-1);
    });
    key(QKeySequence(Qt::CTRL | Qt::Key_M), [this] {
        // Goes round Normal, Night, Sepia and back to Normal; setTint also moves the check mark in
        // the menu.
        const Tint next = m_view->tint() == Tint::Normal  ? Tint::Night
                          : m_view->tint() == Tint::Night ? Tint::Sepia
                                                          : Tint::Normal;
        setTint(next, Remember::Yes);
    });

    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), [this] { togglePause(); });

    // In the order they are seen. No focus proxy: Tab would take a reader whose proxy is its page
    // for one stop and jump to the page, past the bars; the page is given the focus by name.
    QList<QWidget *> chain =
        rowWidgets(m_toolbar) + rowWidgets(m_continueBar) + rowWidgets(m_searchBar) + rowWidgets(m_readAloudBar);
    chain << m_outline << m_view;
    // Labels take no focus and would only be dead links in the chain. Widgets that are hidden now
    // stay in it and are passed over by Tab until they are shown.
    chain.removeIf([](const QWidget *widget) { return widget->focusPolicy() == Qt::NoFocus; });
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    // Puts the controls in their state without a book. It touches the toolbar, all bars and the
    // outline, so it must come after they are built.
    setDocument(nullptr);
}

BookReader::~BookReader()
{
    // The store timer may still be waiting and dies with the reader; without this, a page reached
    // in the last second would be lost.
    storeReadingPlace();
    // The children outlive this reader's members; none may call back into it meanwhile.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
}

void BookReader::buildToolbar()
{
    m_toolbar->setObjectName(QStringLiteral("readerToolbar"));
    // The toolbar fits itself to any width by moving buttons under "⋯": it never holds the
    // reader wider. Not a QToolBar: its extension gives up the row from its end, the page field
    // and search with the rest; here the page field, zoom and search always stay, and the
    // outline, fit and tint buttons go by their priority (m_collapsible).
    m_toolbar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);

    // Makes an action that belongs to the reader itself, not only to its button: its keys go on
    // working while the button is hidden or listed under "⋯". The first key of the list is the one
    // the tooltip names, so the list must not be empty.
    const auto action = [this](const Drawing &draw, const QString &text, const QList<QKeySequence> &keys) {
        auto *action = new QAction(text, this);
        drawIcon(action, draw);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        action->setToolTip(texts::withShortcut(text, shortcutText(keys.first())));
        addAction(action);
        return action;
    };
    // The button takes its text, icon, tooltip, check mark and enabled state from the action, so
    // the rest of the code changes the action and leaves the button alone.
    const auto button = [this, row](QAction *action, const QString &name) {
        QToolButton *button = toolButton(m_toolbar, name);
        button->setDefaultAction(action);
        row->addWidget(button);
        return button;
    };

    m_outlineAction = action(icons::outline, texts::readerOutline(), {QKeySequence(Qt::Key_F4)});
    m_outlineAction->setCheckable(true);
    // Connected to triggered, which only the user's use raises: setOutlineShown calls setChecked
    // on this action and would otherwise call itself.
    connect(m_outlineAction, &QAction::triggered, this, &BookReader::setOutlineShown);
    m_outlineButton = button(m_outlineAction, QStringLiteral("outlineButton"));

    m_pageField = new QLineEdit(m_toolbar);
    m_pageField->setObjectName(QStringLiteral("pageField"));
    m_pageField->setAlignment(Qt::AlignCenter);
    m_pageField->setToolTip(texts::readerPageTooltip(shortcutText(QKeySequence(Qt::CTRL | Qt::Key_G))));
    m_pageField->setAccessibleName(texts::readerPageField());
    m_pageField->installEventFilter(this);
    connect(m_pageField, &QLineEdit::returnPressed, this, &BookReader::goToEnteredPage);
    // Leaving the field with a half-typed number puts the current page back. After Return,
    // goToEnteredPage has already set the text, which clears the modified mark, so nothing happens
    // here.
    connect(m_pageField, &QLineEdit::editingFinished, this, [this] {
        if (m_pageField->isModified())
            m_pageField->setText(QString::number(m_page + 1));
    });
    row->addWidget(m_pageField);
    m_pageTotal = new QLabel(m_toolbar);
    m_pageTotal->setObjectName(QStringLiteral("pageTotal"));
    row->addWidget(m_pageTotal);
    row->addStretch(1);

    m_zoomOutAction = action(icons::zoomOut, texts::readerZoomOut(), {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    connect(m_zoomOutAction, &QAction::triggered, this, [this] { m_view->zoomBy(1 / PdfPageView::kZoomStep); });
    button(m_zoomOutAction, QStringLiteral("zoomOutButton"));
    m_zoomLabel = new QLabel(m_toolbar);
    m_zoomLabel->setObjectName(QStringLiteral("zoomLevel"));
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    // Room for three wide digits, so that the buttons beside the label keep their place as the
    // level goes from, say, 90 to 110.
    m_zoomLabel->setFixedWidth(m_zoomLabel->fontMetrics().horizontalAdvance(texts::readerZoomLevel(888)) + 4);
    row->addWidget(m_zoomLabel);
    m_zoomInAction = action(icons::zoomIn, texts::readerZoomIn(),
                            {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    connect(m_zoomInAction, &QAction::triggered, this, [this] { m_view->zoomBy(PdfPageView::kZoomStep); });
    button(m_zoomInAction, QStringLiteral("zoomInButton"));

    // A checkable action for one way of fitting. Switching it off means no fit at all. The two
    // actions are in no group, so updateFit is called to uncheck the other one and to show the fit
    // the view really has.
    const auto fitAction = [this, &action](const Drawing &draw, const QString &text, Qt::Key key, Fit fit) {
        QAction *fitAction = action(draw, text, {QKeySequence(Qt::CTRL | key)});
        fitAction->setCheckable(true);
        connect(fitAction, &QAction::triggered, this, [this, fit](bool on) {
            m_view->setFit(on ? fit : Fit::None);
            updateFit();
        });
        return fitAction;
    };
    m_fitWidthAction = fitAction(icons::fitWidth, texts::readerFitWidth(), Qt::Key_1, Fit::Width);
    QToolButton *fitWidthButton = button(m_fitWidthAction, QStringLiteral("fitWidthButton"));
    m_fitPageAction = fitAction(icons::fitPage, texts::readerFitPage(), Qt::Key_2, Fit::Page);
    QToolButton *fitPageButton = button(m_fitPageAction, QStringLiteral("fitPageButton"));

    // Ctrl+M cycles through the tints (set up with the reader's other keys); the menu picks one.
    m_tintMenu = new QMenu(texts::readerTint(), this);
    auto *tints = new QActionGroup(this);
    // The order here must match the values of Tint: setTint uses the tint as an index into
    // m_tintActions.
    for (const auto &[tint, text] :
         {std::pair{Tint::Normal, texts::readerTintNormal()}, std::pair{Tint::Night, texts::readerTintNight()},
          std::pair{Tint::Sepia, texts::readerTintSepia()}}) {
        QAction *choice = m_tintMenu->addAction(text);
        drawIcon(choice, [tint](const QColor &ink) { return icons::tint(ink, tint); });
        choice->setCheckable(true);
        tints->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, tint] { setTint(tint, Remember::Yes); });
        m_tintActions.append(choice);
    }
    // Made without the helper above, because Ctrl+M belongs to the cycling action: two actions
    // with the same key in the same place would be ambiguous to Qt, and neither would be
    // triggered. The tooltip only names the key.
    m_tintAction = new QAction(texts::readerTint(), this);
    m_tintAction->setMenu(m_tintMenu);
    m_tintAction->setToolTip(
        texts::withShortcut(texts::readerTint(), shortcutText(QKeySequence(Qt::CTRL | Qt::Key_M))));
    QToolButton *tintButton = button(m_tintAction, QStringLiteral("tintButton"));
    tintButton->setPopupMode(QToolButton::InstantPopup);

    m_searchAction = action(icons::search, texts::readerSearch(), {QKeySequence(Qt::CTRL | Qt::Key_F)});
    connect(m_searchAction, &QAction::triggered, this, &BookReader::openSearch);
    button(m_searchAction, QStringLiteral("searchButton"));

    m_readAloudAction = action(icons::readAloud, texts::readAloud(), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U)});
    m_readAloudAction->setCheckable(true);
    connect(m_readAloudAction, &QAction::triggered, this, &BookReader::toggleReadAloud);
    QToolButton *readAloudButton = button(m_readAloudAction, QStringLiteral("readAloudButton"));

    m_moreMenu = new QMenu(this);
    m_moreButton = toolButton(m_toolbar, QStringLiteral("moreButton"), texts::readerMore());
    drawIcon(m_moreButton, icons::more);
    m_moreButton->setToolTip(texts::readerMore());
    m_moreButton->setMenu(m_moreMenu);
    m_moreButton->setPopupMode(QToolButton::InstantPopup);
    // The menu names the button; the arrow of a menu button would only take room.
    m_moreButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    tintButton->setStyleSheet(m_moreButton->styleSheet());
    row->addWidget(m_moreButton);

    // The first is kept the longest: as the toolbar narrows, the fit-page button goes first and
    // the read-aloud button last. This order is separate from the order in the row.
    m_collapsible = {readAloudButton, m_outlineButton, fitWidthButton, tintButton, fitPageButton};
    m_toolbar->installEventFilter(this);
}

void BookReader::buildContinueBar()
{
    m_continueBar->setObjectName(QStringLiteral("continueBar"));
    m_continueBar->setAutoFillBackground(true);
    m_continueBar->setBackgroundRole(QPalette::AlternateBase);
    // The width of the text must not hold the reader wider, while the height stays free to grow as
    // the text wraps.
    m_continueBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(m_continueBar);
    row->setContentsMargins(8, 2, 4, 2);
    m_continueText = new QLabel(m_continueBar);
    m_continueText->setWordWrap(true);
    row->addWidget(m_continueText, 1);
    m_continueButton = new QPushButton(m_continueBar);
    m_continueButton->setObjectName(QStringLiteral("continueButton"));
    connect(m_continueButton, &QPushButton::clicked, this, [this] {
        m_continueBar->hide();
        // The offered page is counted from 1, the view's from 0: an offer of page 12 opens index
        // 11.
        m_view->goToPage(m_offeredPage - 1);
        m_view->setFocus();
    });
    row->addWidget(m_continueButton);
    QToolButton *close =
        toolButton(m_continueBar, QStringLiteral("continueCloseButton"), texts::continueReadingCloseName());
    drawIcon(close, icons::close);
    close->setToolTip(texts::continueReadingClose());
    connect(close, &QToolButton::clicked, this, [this] {
        // Asked before hiding, because Qt moves the focus away from a widget as it is hidden. Only
        // a bar that had the focus hands it to the page; closing by pointer leaves it where it
        // was.
        const bool hadFocus = m_continueBar->isAncestorOf(focusWidget());
        m_continueBar->hide();
        if (hadFocus)
            m_view->setFocus();
    });
    row->addWidget(close);
    m_continueBar->hide();
}

void BookReader::buildSearchBar()
{
    m_searchBar->setObjectName(QStringLiteral("searchBar"));
    m_searchBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(m_searchBar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(texts::searchPlaceholder());
    m_searchField->setAccessibleName(texts::readerSearch());
    m_searchField->setClearButtonEnabled(true);
    m_searchField->installEventFilter(this);
    connect(m_searchField, &QLineEdit::textChanged, this, &BookReader::startSearch);
    row->addWidget(m_searchField, 1);
    m_searchStatus = new QLabel(m_searchBar);
    m_searchStatus->setObjectName(QStringLiteral("searchStatus"));
    row->addWidget(m_searchStatus);

    // The keys given here are only named in the tooltip. F3 and Shift+F3 are actions of the
    // reader, made in the constructor, and Escape is handled in eventFilter.
    const auto button = [&](const Drawing &draw, const QString &name, const QString &text, const QKeySequence &keys,
                            auto handler) {
        QToolButton *button = toolButton(m_searchBar, name, text);
        drawIcon(button, draw);
        button->setToolTip(texts::withShortcut(text, shortcutText(keys)));
        connect(button, &QToolButton::clicked, this, handler);
        row->addWidget(button);
    };
    button(icons::chevronUp, QStringLiteral("previousHitButton"), texts::searchPrevious(),
           QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { stepHit(-1); });
    button(icons::chevronDown, QStringLiteral("nextHitButton"), texts::searchNext(), QKeySequence(Qt::Key_F3),
           [this] { stepHit(1); });
    button(icons::close, QStringLiteral("closeSearchButton"), texts::searchClose(), QKeySequence(Qt::Key_Escape),
           &BookReader::closeSearch);
    m_searchBar->hide();
}

void BookReader::buildReadAloudBar()
{
    m_readAloudBar->setObjectName(QStringLiteral("readAloudBar"));
    m_readAloudBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_readAloudBar->setAccessibleName(texts::readAloud());
    auto *row = new QHBoxLayout(m_readAloudBar);
    row->setContentsMargins(8, 2, 4, 2);
    row->setSpacing(2);
    m_readAloudStatus = new QLabel(m_readAloudBar);
    m_readAloudStatus->setObjectName(QStringLiteral("readAloudStatus"));
    m_readAloudStatus->setWordWrap(true);
    row->addWidget(m_readAloudStatus, 1);

    m_speedBox = new QComboBox(m_readAloudBar);
    m_speedBox->setObjectName(QStringLiteral("readAloudSpeed"));
    m_speedBox->setAccessibleName(texts::readAloudSpeed());
    m_speedBox->setToolTip(texts::readAloudSpeed());
    // One text for each entry of kSpeeds, in the same order: the index of the box is the index
    // into that array.
    m_speedBox->addItems({texts::readAloudSpeedSlow(), texts::readAloudSpeedNormal(), texts::readAloudSpeedFast(),
                          texts::readAloudSpeedFastest()});
    // The speed nearest the voice's rate, which outlives this reader.
    const auto nearest = std::min_element(std::begin(kSpeeds), std::end(kSpeeds), [this](double a, double b) {
        return std::abs(a - m_readAloud.rate()) < std::abs(b - m_readAloud.rate());
    });
    m_speedBox->setCurrentIndex(int(nearest - std::begin(kSpeeds)));
    // activated comes only from the user's choice, so setting the index in code never changes the
    // voice's rate.
    connect(m_speedBox, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(std::size(kSpeeds)))
            m_readAloud.setRate(kSpeeds[index]);
    });
    row->addWidget(m_speedBox);

    m_pauseButton = toolButton(m_readAloudBar, QStringLiteral("readAloudPauseButton"));
    connect(m_pauseButton, &QToolButton::clicked, this, &BookReader::togglePause);
    row->addWidget(m_pauseButton);
    m_stopReadingButton = toolButton(m_readAloudBar, QStringLiteral("readAloudStopButton"));
    connect(m_stopReadingButton, &QToolButton::clicked, this, &BookReader::closeReadAloudBar);
    row->addWidget(m_stopReadingButton);
    // These filters let Escape close the bar from whichever of its controls has the focus.
    m_stopReadingButton->installEventFilter(this);
    m_pauseButton->installEventFilter(this);
    m_speedBox->installEventFilter(this);

    connect(&m_readAloud, &ReadAloud::stateChanged, this, &BookReader::showReadAloud);
    connect(&m_readAloud, &ReadAloud::pageChanged, this, &BookReader::showReadAloud);
    // The bar stays open with its closing message until the user dismisses it. The pause button
    // has nothing left to act on; showReadAloud brings it back at the next start.
    connect(&m_readAloud, &ReadAloud::ended, this, [this] {
        m_readAloudStatus->setText(texts::readAloudEnded());
        m_pauseButton->hide();
    });
    // No state needs to have changed when this arrives, so the bar is shown here. Triggering the
    // checkable action has already checked it, which is undone. The focus goes to the one button
    // left, where Escape also works.
    connect(&m_readAloud, &ReadAloud::unavailable, this, [this] {
        m_readAloudBar->show();
        m_readAloudStatus->setText(texts::readAloudUnavailable());
        m_speedBox->hide();
        m_pauseButton->hide();
        m_readAloudAction->setChecked(false);
        m_stopReadingButton->setFocus();
        announce(window(), texts::readAloudUnavailable());
    });
    m_readAloudBar->hide();
    showReadAloud();
}

// Stops in the Paused state as well as while reading. Starting shows nothing here: the bar appears
// when the voice reports its new state and showReadAloud runs.
void BookReader::toggleReadAloud()
{
    if (m_readAloud.state() != ReadAloud::State::Off) {
        closeReadAloudBar();
        return;
    }
    m_readAloud.start();
}

void BookReader::togglePause()
{
    // Everything but Reading goes to resume, Off included, since the key also works while the bar
    // is hidden.
    if (m_readAloud.state() == ReadAloud::State::Reading)
        m_readAloud.pause();
    else
        m_readAloud.resume();
}

// Brings the action and the bar in line with the voice's state; run on each change of state or
// page, and once while the bar is built. It never hides the bar: that is left to
// closeReadAloudBar, so that a last message can stay.
void BookReader::showReadAloud()
{
    const ReadAloud::State state = m_readAloud.state();
    const bool reading = state != ReadAloud::State::Off;
    m_readAloudAction->setChecked(reading);
    // With the voice off, the same button only closes the message left in the bar, so it changes
    // its icon and its name.
    const QString stop = reading ? texts::readAloudStop() : texts::continueReadingClose();
    drawIcon(m_stopReadingButton, reading ? icons::stop : icons::close);
    m_stopReadingButton->setAccessibleName(stop);
    m_stopReadingButton->setToolTip(texts::withShortcut(stop, shortcutText(QKeySequence(Qt::Key_Escape))));
    // Returns before touching the status text: a message that reading has ended or is unavailable
    // must survive the change to Off, whichever signal comes first.
    if (!reading)
        return;
    const bool paused = state == ReadAloud::State::Paused;
    const QString pauseText = paused ? texts::readAloudResume() : texts::readAloudPause();
    drawIcon(m_pauseButton, paused ? icons::play : icons::pause);
    m_pauseButton->setAccessibleName(pauseText);
    m_pauseButton->setToolTip(
        texts::withShortcut(pauseText, shortcutText(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P))));
    const int page = m_readAloud.page() + 1;
    m_readAloudStatus->setText(paused ? texts::readAloudPaused(page) : texts::readAloudReading(page));
    m_pauseButton->show();
    m_speedBox->show();
    m_readAloudBar->show();
}

void BookReader::closeReadAloudBar()
{
    const bool hadFocus = m_readAloudBar->isAncestorOf(focusWidget());
    // Stopped before the bar is hidden: a change of state shows the bar again unless the voice is
    // Off.
    m_readAloud.stop();
    m_readAloudBar->hide();
    if (hadFocus)
        m_view->setFocus();
}

// Empty while the bar is closed, even though the label keeps its last text. isHidden tells whether
// the bar itself was hidden, so the answer is right even when the window is not on screen.
QString BookReader::readAloudStatus() const
{
    return m_readAloudBar->isHidden() ? QString() : m_readAloudStatus->text();
}

// Changes the book shown; null leaves the reader empty. The order matters: first the old book is
// let go (voice, place, connections, search), then the page state is reset and the view changed,
// and only then are the controls set from the new book.
void BookReader::setDocument(DocumentService *document)
{
    closeReadAloudBar();
    // The place in the book shown so far is kept before another takes its place.
    storeReadingPlace();
    // Without this, an outline still being read for the old book could arrive later and fill the
    // panel of the new one.
    for (const QMetaObject::Connection &connection : std::as_const(m_documentConnections))
        disconnect(connection);
    m_documentConnections.clear();
    m_search.stop();
    m_document = document;
    if (document) {
        m_documentConnections = {
            connect(document, &QObject::destroyed, this, [this] { setDocument(nullptr); }),
            connect(document, &DocumentService::outlineRead, this,
                    [this](const QList<document::OutlineEntry> &entries) { showOutline(entries); }),
            connect(document, &DocumentService::outlineBroken, this, &BookReader::showBrokenOutline),
        };
    }
    // Cleared before the view takes the document: the pages it announces from then on are already
    // those of the new book, and the old book's page must not be stored for it.
    m_pageMoved = false;
    m_page = 0;
    m_view->setDocument(document);
    m_outlineModel->clear();
    m_outlineRead = false;
    m_outlineBroken = false;
    // Read behind the first pages, once: a book without one shows no outline button.
    if (document)
        document->requestOutline();

    const int pages = document ? document->pageCount() : 0;
    m_pageField->setEnabled(pages > 0);
    m_pageField->setText(pages > 0 ? QStringLiteral("1") : QString());
    // Wide enough for the highest page number, with at least two digits: 40 pages give room for
    // "00", 1200 pages for "0000".
    const int digits = int(QString::number(std::max(pages, 99)).size());
    m_pageField->setFixedWidth(m_pageField->fontMetrics().horizontalAdvance(QString(digits, u'0')) + 16);
    m_pageTotal->setText(texts::readerPageTotal(pages));
    m_pageTotal->setVisible(pages > 0);

    // Hidden until showOutline or showBrokenOutline shows it. The answer to requestOutline
    // therefore has to come after this method: one that came during the request would be undone
    // here.
    m_outlineAction->setVisible(false);
    setOutlineShown(false);
    m_searchAction->setEnabled(pages > 0);
    m_readAloudAction->setEnabled(pages > 0);

    // The tint comes from the stored state, so there is no need to write it back.
    setTint(m_reading.tint(), Remember::No);
    updateZoom();
    updateFit();
    offerReadingPlace();
    // A search bar left open looks for the same text in the new document.
    if (!m_searchBar->isHidden())
        startSearch();
    // Last, because the width of the page field and total and the visible actions have just
    // changed.
    arrangeToolbar();
}

// Handles what the watched widgets cannot do themselves: lays out the toolbar and the body, closes
// an outline lying over the page, and gives Escape and Enter their meaning in each field or bar.
bool BookReader::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_toolbar && (type == QEvent::Resize || type == QEvent::LayoutRequest)) {
        arrangeToolbar();
    } else if (watched == m_body && type == QEvent::Resize) {
        arrangeBody();
    } else if (watched == m_view->viewport() && type == QEvent::MouseButtonPress && outlineLiesOverPage()) {
        // A touch of the strip of page beside the outline goes back to the page.
        setOutlineShown(false);
    } else if ((watched == m_searchField || watched == m_outline || watched == m_pageField
                || m_readAloudBar->isAncestorOf(qobject_cast<QWidget *>(watched)))
               && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool escape = key->key() == Qt::Key_Escape;
        // Enter is taken over in the search field only; the page field answers it through
        // returnPressed, and the outline through activated.
        const bool enter = watched == m_searchField && isEnterKey(key->key());
        if (!escape && !enter)
            return QWidget::eventFilter(watched, event);
        // Claimed before any shortcut of the window sees it.
        if (type == QEvent::ShortcutOverride) {
            // Accepting the override tells Qt to send the key as a normal KeyPress to this widget,
            // so the work is done once, at that second event.
            event->accept();
            return true;
        }
        if (watched == m_outline) {
            setOutlineShown(false);
        } else if (m_readAloudBar->isAncestorOf(qobject_cast<QWidget *>(watched))) {
            closeReadAloudBar();
        } else if (watched == m_pageField) {
            // Escape drops what was typed. Setting the text also clears the modified mark, so
            // showPage updates the field again.
            m_pageField->setText(QString::number(m_page + 1));
            m_view->setFocus();
        } else if (escape) {
            closeSearch();
        } else {
            stepHit(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
        }
        return true;
    }
    // Layout events and the press on the page are not used up here: the page still receives the
    // press that closed the outline.
    return QWidget::eventFilter(watched, event);
}

void BookReader::arrangeToolbar()
{
    // Every widget but the collapsible buttons and "⋯" always stays; the collapsible ones stay
    // in order while they fit, the rest go under "⋯".
    auto *row = static_cast<QBoxLayout *>(m_toolbar->layout());
    const int spacing = row->spacing();
    const QMargins margins = row->contentsMargins();
    const int available = m_toolbar->width() - margins.left() - margins.right();
    // Begins one spacing below zero, since each item adds its width and a spacing: widths 30 and
    // 40 with spacing 2 give -2 + 32 + 42 = 72, which is 30 + 2 + 40. Collapsible buttons are left
    // out whether shown or not, so running this again after it has changed their visibility gives
    // the same result.
    int used = -spacing;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem *item = row->itemAt(i);
        QWidget *widget = item->widget();
        // The stretch counts as empty, and so do hidden widgets such as the page total without a
        // book.
        if (widget == m_moreButton || m_collapsible.contains(widget) || item->isEmpty())
            continue;
        used += item->sizeHint().width() + spacing;
    }
    QList<QToolButton *> wanted;
    int all = used;
    for (QToolButton *button : std::as_const(m_collapsible)) {
        // The outline's action is invisible in a book without an outline; its button is then
        // neither shown nor listed under "⋯".
        if (button->defaultAction()->isVisible()) {
            wanted.append(button);
            all += spacing + button->sizeHint().width();
        } else {
            button->hide();
        }
    }
    const bool overflow = all > available;
    // The "⋯" button needs room only when something must go under it. With 300 available, 200
    // used, spacing 2 and five buttons of 28, all comes to 350; if "⋯" is 28 wide too, the room is
    // 300 - 200 - 30 = 70, enough for two buttons.
    int room = available - used - (overflow ? spacing + m_moreButton->sizeHint().width() : 0);
    bool fits = true;
    for (QToolButton *button : std::as_const(wanted)) {
        const int width = spacing + button->sizeHint().width();
        // Once a button does not fit, all after it go as well, even a narrower one: otherwise a
        // less important button could stay while a more important one is gone.
        fits = fits && width <= room;
        if (fits)
            room -= width;
        button->setVisible(fits);
    }
    // Filled in the order of the row, not of priority, so that the menu lists the buttons as the
    // toolbar would show them.
    m_moreMenu->clear();
    for (QWidget *widget : rowWidgets(m_toolbar)) {
        auto *button = qobject_cast<QToolButton *>(widget);
        if (button && wanted.contains(button) && button->isHidden())
            m_moreMenu->addAction(button->defaultAction());
    }
    m_moreButton->setVisible(overflow);
}

// Places the page and the outline by hand. Called when the body's size changes and when the
// outline is shown or hidden. Docked in a body 800 wide, the outline takes 260 and the page 540.
void BookReader::arrangeBody()
{
    const int width = m_body->width();
    const int height = m_body->height();
    const bool shown = !m_outline->isHidden();
    if (shown && !outlineLiesOverPage()) {
        m_outline->setGeometry(0, 0, kOutlineWidth, height);
        m_view->setGeometry(kOutlineWidth, 0, width - kOutlineWidth, height);
        return;
    }
    m_view->setGeometry(0, 0, width, height);
    if (shown) {
        // A body 300 wide gives an outline of 244 and a strip of 56; at 400 the outline stops at
        // its full 260. Below 56 the lower bound keeps the width from going negative.
        m_outline->setGeometry(0, 0, std::clamp(width - kOverlayStrip, 0, kOutlineWidth), height);
        m_outline->raise();
    }
}

void BookReader::showPage(int page)
{
    m_page = page;
    // A number being typed is not overwritten when the page changes meanwhile.
    if (!m_pageField->isModified())
        m_pageField->setText(QString::number(page + 1));
    // A view that announces page 1 as it opens has not moved yet: nothing to store.
    if (m_document && (m_pageMoved || page != 0)) {
        m_pageMoved = true;
        m_storeTimer.start();
    }
}

void BookReader::goToEnteredPage()
{
    bool number = false;
    const int entered = m_pageField->text().trimmed().toInt(&number);
    const int pages = m_view->pageCount();
    // A number out of range goes to the nearest page: in a book of 120 pages, 250 opens the last
    // and 0 the first. Text that is no number moves nothing, and the field shows the current page
    // again.
    if (number && pages > 0)
        m_view->goToPage(std::clamp(entered, 1, pages) - 1);
    m_pageField->setText(QString::number(m_view->currentPage() + 1));
    m_view->setFocus();
}

void BookReader::updateZoom()
{
    const double zoom = m_view->zoom();
    const double most = m_view->maxZoom();
    // When the highest zoom the view allows is below the usual minimum, that becomes the lower
    // bound too, so the bounds never cross.
    const double least = std::min(PdfPageView::kMinZoom, most);
    m_zoomLabel->setText(texts::readerZoomLevel(qRound(zoom * 100)));
    // Within a rounding of the bounds counts as at them.
    const bool open = !m_document.isNull();
    m_zoomInAction->setEnabled(open && zoom < most * 0.999);
    m_zoomOutAction->setEnabled(open && zoom > least * 1.001);
}

// Takes the check marks from the view. setChecked does not raise triggered, so this cannot set the
// fit again.
void BookReader::updateFit()
{
    m_fitWidthAction->setChecked(m_view->fit() == Fit::Width);
    m_fitPageAction->setChecked(m_view->fit() == Fit::Page);
    m_fitWidthAction->setEnabled(!m_document.isNull());
    m_fitPageAction->setEnabled(!m_document.isNull());
}

// Draws the icon in the present text colour and remembers how, so that changeEvent can repeat it.
// Drawing a target again replaces its entry: the tint button is redrawn with the tint chosen last.
// Targets are kept as plain pointers and must live as long as the reader.
void BookReader::drawIcon(QObject *target, Drawing draw)
{
    const QIcon icon = draw(palette().color(QPalette::WindowText));
    if (auto *action = qobject_cast<QAction *>(target))
        action->setIcon(icon);
    else if (auto *button = qobject_cast<QAbstractButton *>(target))
        button->setIcon(icon);
    m_icons.insert(target, std::move(draw));
}

void BookReader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icons are drawn in the text's colour: a new palette (the system's turning dark, say)
    // draws them again.
    if (event->type() != QEvent::PaletteChange)
        return;
    // Iterates over a copy, because drawIcon inserts into m_icons and could invalidate the
    // iterators.
    const QHash<QObject *, Drawing> icons = m_icons;
    for (auto it = icons.cbegin(); it != icons.cend(); ++it)
        drawIcon(it.key(), it.value());
}

void BookReader::setTint(Tint tint, Remember remember)
{
    m_view->setTint(tint);
    // The exclusive group unchecks the tint chosen before.
    m_tintActions[int(tint)]->setChecked(true);
    // Said by a screen reader when the tint changes under the reader's focus (Ctrl+M).
    m_view->setAccessibleDescription(texts::labelled(texts::readerTint(), m_tintActions[int(tint)]->text()));
    drawIcon(m_tintAction, [tint](const QColor &ink) { return icons::tint(ink, tint); });
    if (remember == Remember::Yes)
        m_reading.setTint(tint);
}

// Shows the bar and selects its text, ready to be typed over. With the bar already open it only
// moves the focus back and leaves the hits and the current one as they are.
void BookReader::openSearch()
{
    // F3 calls this directly, so a disabled search action alone would not stop it when there are
    // no pages.
    if (!m_searchAction->isEnabled())
        return;
    const bool wasHidden = m_searchBar->isHidden();
    m_searchBar->show();
    m_searchField->setFocus(Qt::ShortcutFocusReason);
    m_searchField->selectAll();
    // Closing let go of the hits; the text kept in the field is searched again.
    if (wasHidden)
        startSearch();
}

void BookReader::closeSearch()
{
    // Stopped first, so that showHits hands the view what the stopped search holds and not the old
    // marks.
    m_search.stop();
    showHits(Reveal::None);
    m_searchStatus->clear();
    m_searchBar->hide();
    m_view->setFocus();
}

// Runs at each change of the text and begins at the page being read. Nothing is revealed here; the
// page moves only when the search asks for it through hitsChanged or the user steps.
void BookReader::startSearch()
{
    m_search.start(m_document, m_searchField->text(), m_view->currentPage());
    showHits(Reveal::None);
    showSearchStatus();
}

void BookReader::showSearchStatus()
{
    m_searchStatus->setText(m_search.status());
    // Said by a screen reader as the hits change under the focus in the search field.
    const int current = m_search.currentHit();
    m_searchField->setAccessibleDescription(
        current >= 0
            ? texts::searchHitSpoken(current + 1, int(m_search.hits().size()), m_search.hits().at(current).page + 1)
            : m_search.status());
}

void BookReader::stepHit(int step)
{
    if (!m_search.step(step))
        return;
    showHits(Reveal::CurrentHit);
    showSearchStatus();
}

// Gives the view all hits and the current one. The page moves only for Reveal::CurrentHit, so hits
// found while someone reads on do not pull the page away.
void BookReader::showHits(Reveal reveal)
{
    const int current = m_search.currentHit();
    m_view->setHits(m_search.hits(), current);
    if (reveal == Reveal::None || current < 0)
        return;
    const PdfHit &hit = m_search.hits()[current];
    // A hit without rectangles has no place to scroll to, so the origin of its page is used.
    m_view->showLocation(hit.page, hit.rects.isEmpty() ? QPointF() : hit.rects.first().topLeft());
}

void BookReader::setOutlineShown(bool shown)
{
    // Set even when nothing else changes, since triggering the action has already toggled its
    // check mark and it must match the panel.
    m_outlineAction->setChecked(shown);
    if (shown == !m_outline->isHidden())
        return;
    const bool hadFocus = m_outline->hasFocus();
    m_outline->setVisible(shown);
    arrangeBody();
    // The focus lets the arrow keys and Escape work at once; on closing, it returns to the page
    // only if the outline had it.
    if (shown)
        m_outline->setFocus(Qt::OtherFocusReason);
    else if (hadFocus)
        m_view->setFocus();
}

void BookReader::showOutline(const QList<document::OutlineEntry> &entries)
{
    m_outlineModel->clear();
    // Each entry's parent is the last entry before it one level up.
    QList<QStandardItem *> parents{m_outlineModel->invisibleRootItem()};
    for (const document::OutlineEntry &entry : entries) {
        // parents holds the root and the open chain of entries, so its size limits the depth. For
        // depths 0, 1, 1, 3 the second and third entries go under the first; the last is drawn
        // back to depth 2 and goes under the third. A skipped level or a negative depth thus never
        // reads outside the list.
        const qsizetype depth = std::clamp<qsizetype>(entry.depth, 0, parents.size() - 1);
        parents.resize(depth + 1);
        auto *item = new QStandardItem(entry.title);
        item->setEditable(false);
        item->setData(entry.page, kOutlinePageRole);
        item->setData(entry.location, kOutlineLocationRole);
        parents.last()->appendRow(item);
        parents.append(item);
    }
    const bool hasOutline = m_outlineModel->rowCount() > 0;
    m_outlineRead = true;
    m_outlineAction->setVisible(hasOutline);
    // The outline button may now need room, so others may have to go under "⋯".
    arrangeToolbar();
}

void BookReader::showBrokenOutline()
{
    m_outlineModel->clear();
    m_outlineRead = true;
    m_outlineBroken = true;
    auto *item = new QStandardItem(texts::outlineBroken());
    item->setEditable(false);
    item->setSelectable(false);
    item->setData(-1, kOutlinePageRole);
    m_outlineModel->appendRow(item);
    // The button is shown although there are no entries, so that the user can open the panel and
    // read the message.
    m_outlineAction->setVisible(true);
    arrangeToolbar();
}

// True only for an open outline in a body under 640 wide. arrangeBody, the press on the page and
// openOutlineEntry all ask here, so they agree on the limit.
bool BookReader::outlineLiesOverPage() const
{
    return !m_outline->isHidden() && m_body->width() < kDockedOutlineMinWidth;
}

void BookReader::openOutlineEntry(const QModelIndex &index)
{
    bool known = false;
    const int page = index.data(kOutlinePageRole).toInt(&known);
    const QPointF location = index.data(kOutlineLocationRole).toPointF();
    if (!known)
        return;
    if (page < 0 || page >= m_view->pageCount())
        return;
    // A location of (0, 0) counts as none given, and the page is opened as a whole.
    if (location.isNull())
        m_view->goToPage(page);
    else
        m_view->showLocation(page, location);
    // Lying over the page, the outline would hide what it just opened.
    if (outlineLiesOverPage())
        setOutlineShown(false);
}

// Offers the stored page, counted from 1, if it lies in this document. Page 1 and the 0 of an
// unstored place offer nothing, nor does page 80 in a document that now has 60.
void BookReader::offerReadingPlace()
{
    const int page = m_reading.book(m_contentCode).place;
    const bool offered = page > 1 && page <= m_view->pageCount();
    m_offeredPage = offered ? page : 0;
    if (offered) {
        m_continueText->setText(texts::continueReadingText(page));
        m_continueButton->setText(texts::continueReadingButton(page));
    }
    m_continueBar->setVisible(offered);
}

// Writes the place if the reader has moved since the book was opened; merely opening a book thus
// leaves its stored place alone. Runs when the timer ends, before another document is set and on
// destruction, and stops the timer so that one move is not written twice.
void BookReader::storeReadingPlace()
{
    m_storeTimer.stop();
    if (!m_pageMoved)
        return;
    // Page 1 is where every book opens: nothing to offer.
    BookReading reading = m_reading.book(m_contentCode);
    // Index 11 is stored as 12. Only the place is changed in the record just read, so whatever
    // else it holds is written back as it was.
    reading.place = m_page > 0 ? m_page + 1 : 0;
    m_reading.setBook(m_contentCode, reading);
}

} // namespace kovalin
