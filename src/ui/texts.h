#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <exception>

// Every text the screens show, in one place and through Qt's translation (context "kovalin"), so
// that wording stays consistent and a translation has one source.
namespace kovalin::texts {

// The locale of the language the texts are in, so that the month names of the dates they show
// are of that language too.
QLocale locale();
QString windowTitle();
// The window's title while a book is read: the book's, then the program's.
QString bookWindowTitle(const QString &bookTitle, const QString &windowTitle);
QString exitTitle();
QString exitQuestion();
// The exit question's answers.
QString exitNo();
QString exitYes();
// The one word for trying again, in the load-error dialog and after a failed synchronisation.
QString syncProgress();
QString retry();
QString loadErrorTitle();
QString loadErrorText();
// The load-error dialog's way out besides retry().
QString openOfflineMode();
QString shelfTitle();
QString shelfEmpty();
// A card's due line: "Kembali 20 Des" (month 1 to 12, named as locale() names it), or a loan that
// has run out.
QString shelfDueOn(int day, int month);
QString shelfOverdue();
// Said with a card whose loan ends within days.
QString shelfDueSoon();
// The list of the program's keys (F1).
QString keysTitle();
QString keysList();
QString keysClose();
// A card's download state while a synchronisation runs.
QString shelfWaiting();
QString shelfDownloading();
QString shelfDownloadingPercent(int percent);
QString shelfDownloadFailed();
// The bar above a long shelf: the filter field, the sort choice (by title, author, due date),
// and what the grid says when the filter leaves nothing.
QString shelfFilterPlaceholder();
QString shelfSortLabel();
QStringList shelfSortChoices();
QString shelfNoMatch();
QString backTooltip();
QString onlineTooltip();
QString needNetworkForOnline();
QString bookFileNotFound();
QString linkFailed();
QString bookCannotBeShown();
QString errorPrefix();
// Why a book could not be opened, in the words of the screens: the debug log keeps the core's
// own English text of the error. Anything without words of its own is bookCannotBeShown().
QString bookFailure(const std::exception_ptr &error);
QString bookBusy();
QString bookKeyMissing();
// A book that cannot be opened: the headline, the action that mends it, and what that action says.
QString bookBroken();
QString bookDamaged();
QString downloadAgain();
QString downloadingAgain();
QString downloadAgainNeedsNetwork();
QString downloadAgainFailed();
// The synchronisation indicator: before the borrow list is in, then book i of n with its percent
// when the size is known, and the one line of a failed run; what a screen reader is told of a
// run that went well.
QString syncPreparing();
QString syncBookOf(int index, int count);
QString syncBookOfPercent(int index, int count, int percent);
QString syncEndedEarly();
QString syncBooksFailed(int failedBooks);
QString syncDone();

QString syncDismiss();

// The book reader. A tooltip names its shortcut, given as the key sequence's display text.
QString readerPageTooltip(const QString &shortcut);
QString readerPageTotal(int pageCount);
QString readerZoomLevel(int percent);
QString readerZoomIn();
QString readerZoomOut();
QString readerFitWidth();
QString readerFitPage();
QString readerTint();
QString readerTintNormal();
QString readerTintNight();
QString readerTintSepia();
QString readerSearch();
QString readerOutline();
// In place of a page the engine could not draw within its limits, and of an outline it could
// not read.
QString pageCannotBeShown();
QString outlineBroken();
QString readerMore();
// A menu entry's text with its shortcut, for a tooltip.
QString withShortcut(const QString &text, const QString &shortcut);
QString searchPlaceholder();
QString searchSearching();
QString searchNotFound();
// Hit `current` (1-based) of `count` found so far.
QString searchHitOf(int current, int count);
// A search hit as a screen reader says it.
QString searchHitSpoken(int current, int count, int page);
QString searchPrevious();
QString searchNext();
QString searchClose();
QString continueReadingText(int page);
QString continueReadingButton(int page);
QString continueReadingClose();
// Accessible names: what a screen reader says of a control that shows only an icon or a number.
QString continueReadingCloseName();
QString readerPageField();
QString pageOfPages(int page, int pageCount);
QString pageView();
QString labelled(const QString &label, const QString &value);
// Reading aloud: the action, its bar's controls, where it is, and what it says without a voice.
QString readAloud();
QString readAloudPause();
QString readAloudResume();
QString readAloudStop();
QString readAloudSpeed();
QString readAloudSpeedSlow();
QString readAloudSpeedNormal();
QString readAloudSpeedFast();
QString readAloudSpeedFastest();
QString readAloudReading(int page);
QString readAloudPaused(int page);
QString readAloudEnded();
QString readAloudUnavailable();

} // namespace kovalin::texts
