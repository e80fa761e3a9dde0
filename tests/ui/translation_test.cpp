// The screens in both languages, with the translations built into the program: every text has
// its English, counts take their plural forms, dates name their months in the language, Qt's own
// menus speak Indonesian, and a failure to open a book is told in the screens' words.
#include "core/store/book_index.h"
#include "core/store/book_lock.h"
#include "core/store/book_store.h"
#include "ui/texts.h"
#include "ui/translation.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace kovalin;

namespace {

// Answers from the English translation, and notes every text of the screens it has none for.
class MissingEnglish : public QTranslator {
public:
    // A constructor cannot return a failure, so the result of the load is kept in loaded, and the
    // test asserts it before it installs the translator.
    MissingEnglish() { loaded = m_english.load(QStringLiteral(":/i18n/kovalin_en.qm")); }

    // Qt calls this for each text it looks up while the translator is installed. It passes the
    // question on unchanged, plural count included, to the real translation in m_english, and only
    // notes what came back empty.
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        // An empty result stands for "no translation here", and isEmpty() covers a null string as
        // well. Only the context "kovalin" is noted, so a text Qt looks up under one of its own
        // contexts does not count as missing.
        QString english = m_english.translate(context, sourceText, disambiguation, n);
        if (english.isEmpty() && qstrcmp(context, "kovalin") == 0)
            missing << QString::fromUtf8(sourceText);
        // A null result is handed back as it is. Qt then falls back to the next translator or to
        // the source text, so a missing translation still shows words on the screen, and only the
        // list gives it away.
        return english;
    }
    // The messages are held by m_english and this object has loaded none itself, so the base class
    // would call it empty. installTranslator() returns false for an empty translator, and the
    // test's assertion on it would fail.
    bool isEmpty() const override { return false; }

    bool loaded = false;
    // translate() is const in QTranslator, so the list it fills has to be mutable.
    mutable QStringList missing;

private:
    QTranslator m_english;
};

// What a menu offers, without its accelerator marks and shortcuts.
QStringList entries(const QMenu &menu)
{
    QStringList shown;
    // Disabled entries are listed too; only separators are left out. Qt puts the shortcut after a
    // tab and marks the accelerator with an ampersand, so "&Undo\tCtrl+Z" becomes "Undo".
    for (const QAction *action : menu.actions())
        if (!action->isSeparator())
            shown << action->text().section(u'\t', 0, 0).remove(u'&');
    return shown;
}

} // namespace

TEST(Translation, everyTextOfTheScreensHasItsEnglish)
{
    const QString text = QStringLiteral("x");
    // Each row pairs a name for the failure message with a call that builds the text. Functions
    // without arguments stand as they are, and the others are wrapped in a lambda with sample
    // values. The calls run later, in the loop, when the translator is installed. Only texts
    // listed here are checked, so a new one needs a row of its own.
    const std::pair<const char *, std::function<QString()>> texts[] = {
        {"locale", [] { return texts::locale().name(); }},
        {"windowTitle", texts::windowTitle},
        {"bookWindowTitle", [&] { return texts::bookWindowTitle(text, text); }},
        {"exitTitle", texts::exitTitle},
        {"exitQuestion", texts::exitQuestion},
        {"exitNo", texts::exitNo},
        {"exitYes", texts::exitYes},
        {"retry", texts::retry},
        {"loadErrorTitle", texts::loadErrorTitle},
        {"loadErrorText", texts::loadErrorText},
        {"openOfflineMode", texts::openOfflineMode},
        {"shelfTitle", texts::shelfTitle},
        {"shelfEmpty", texts::shelfEmpty},
        {"shelfDueOn", [] { return texts::shelfDueOn(20, 12); }},
        {"shelfOverdue", texts::shelfOverdue},
        {"shelfWaiting", texts::shelfWaiting},
        {"shelfDownloading", texts::shelfDownloading},
        {"shelfDownloadingPercent", [] { return texts::shelfDownloadingPercent(45); }},
        {"shelfDownloadFailed", texts::shelfDownloadFailed},
        {"shelfFilterPlaceholder", texts::shelfFilterPlaceholder},
        {"shelfSortLabel", texts::shelfSortLabel},
        {"shelfSortChoices", [] { return texts::shelfSortChoices().join(u'|'); }},
        {"shelfNoMatch", texts::shelfNoMatch},
        {"backTooltip", texts::backTooltip},
        {"onlineTooltip", texts::onlineTooltip},
        {"needNetworkForOnline", texts::needNetworkForOnline},
        {"bookFileNotFound", texts::bookFileNotFound},
        {"linkFailed", texts::linkFailed},
        {"bookCannotBeShown", texts::bookCannotBeShown},
        {"errorPrefix", texts::errorPrefix},
        {"bookBusy", texts::bookBusy},
        {"bookKeyMissing", texts::bookKeyMissing},
        {"bookBroken", texts::bookBroken},
        {"bookDamaged", texts::bookDamaged},
        {"downloadAgain", texts::downloadAgain},
        {"downloadingAgain", texts::downloadingAgain},
        {"downloadAgainNeedsNetwork", texts::downloadAgainNeedsNetwork},
        {"downloadAgainFailed", texts::downloadAgainFailed},
        {"syncPreparing", texts::syncPreparing},
        {"syncBookOf", [] { return texts::syncBookOf(2, 3); }},
        {"syncBookOfPercent", [] { return texts::syncBookOfPercent(2, 3, 45); }},
        {"syncEndedEarly", texts::syncEndedEarly},
        {"syncBooksFailed", [] { return texts::syncBooksFailed(2); }},
        {"syncDismiss", texts::syncDismiss},
        {"readerPageTooltip", [&] { return texts::readerPageTooltip(text); }},
        {"readerPageTotal", [] { return texts::readerPageTotal(12); }},
        {"readerZoomLevel", [] { return texts::readerZoomLevel(150); }},
        {"readerZoomIn", texts::readerZoomIn},
        {"readerZoomOut", texts::readerZoomOut},
        {"readerFitWidth", texts::readerFitWidth},
        {"readerFitPage", texts::readerFitPage},
        {"readerTint", texts::readerTint},
        {"readerTintNormal", texts::readerTintNormal},
        {"readerTintNight", texts::readerTintNight},
        {"readerTintSepia", texts::readerTintSepia},
        {"readerSearch", texts::readerSearch},
        {"readerOutline", texts::readerOutline},
        {"pageCannotBeShown", texts::pageCannotBeShown},
        {"outlineBroken", texts::outlineBroken},
        {"readerMore", texts::readerMore},
        {"withShortcut", [&] { return texts::withShortcut(text, text); }},
        {"searchPlaceholder", texts::searchPlaceholder},
        {"searchSearching", texts::searchSearching},
        {"searchNotFound", texts::searchNotFound},
        {"searchHitOf", [] { return texts::searchHitOf(2, 4); }},
        {"searchPrevious", texts::searchPrevious},
        {"searchNext", texts::searchNext},
        {"searchClose", texts::searchClose},
        {"continueReadingText", [] { return texts::continueReadingText(7); }},
        {"continueReadingButton", [] { return texts::continueReadingButton(7); }},
        {"continueReadingClose", texts::continueReadingClose},
    };
    MissingEnglish english;
    ASSERT_TRUE(english.loaded) << "no English translation among the resources";
    // Qt asks the translator installed last first, so this one sees every lookup before any
    // installed earlier.
    ASSERT_TRUE(QCoreApplication::installTranslator(&english));
    for (const auto &[name, shown] : texts) {
        SCOPED_TRACE(name);
        // The list is emptied before each row, so that what it holds afterwards belongs to the
        // text named in the trace.
        english.missing.clear();
        const QString result = shown();
        // This alone would pass for an untranslated text, because Qt falls back to the source
        // words. The check of the missing list is what proves that the English exists.
        EXPECT_FALSE(result.isEmpty());
        EXPECT_TRUE(english.missing.isEmpty()) << english.missing.join(QStringLiteral(" | ")).toStdString();
    }
    // The translator is a local object, so it is taken out of the application before it goes, and
    // later tests do not find it installed.
    QCoreApplication::removeTranslator(&english);
}

TEST(Translation, countsTakeThePluralFormsOfTheLanguage)
{
    // English has two forms: 1 gives "1 book", while 3 and also 0 give "books". Indonesian has one
    // form, so 1 and 3 both give "buku".
    const struct {
        Language language;
        int count;
        const char *shown;
    } cases[] = {
        {Language::English, 1, "Sync incomplete: 1 book could not be downloaded."},
        {Language::English, 3, "Sync incomplete: 3 books could not be downloaded."},
        {Language::English, 0, "Sync incomplete: 0 books could not be downloaded."},
        {Language::Indonesian, 1, "Sinkronisasi belum lengkap: 1 buku gagal diunduh."},
        {Language::Indonesian, 3, "Sinkronisasi belum lengkap: 3 buku gagal diunduh."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        // The translation is in force only as long as this object lives. It ends with each round,
        // before the next round sets its own language.
        const Translation translation(c.language);
        EXPECT_EQ(texts::syncBooksFailed(c.count), QString::fromUtf8(c.shown));
    }
}

TEST(Translation, dueDatesNameTheMonthInTheLanguage)
{
    // The order of the parts changes with the language as well as the month's name: day 1 of month
    // 5 is "1 Mei" in Indonesian and "May 1" in English. The arguments stay day first in both.
    const struct {
        Language language;
        int day;
        int month;
        const char *shown;
    } cases[] = {
        {Language::Indonesian, 20, 12, "Kembali 20 Des"}, {Language::Indonesian, 1, 5, "Kembali 1 Mei"},
        {Language::Indonesian, 17, 8, "Kembali 17 Agu"},  {Language::Indonesian, 9, 10, "Kembali 9 Okt"},
        {Language::English, 20, 12, "Due Dec 20"},        {Language::English, 1, 5, "Due May 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        const Translation translation(c.language);
        EXPECT_EQ(texts::shelfDueOn(c.day, c.month), QString::fromUtf8(c.shown));
    }
    // All twelve, as the shelf showed them before the months came from the locale.
    const Translation indonesian(Language::Indonesian);
    QStringList months;
    // The month is what follows the second space: "Kembali 1 Jan" splits into "Kembali", "1" and
    // "Jan", and section 2 onwards is "Jan". Joined by spaces, the twelve make one string, so a
    // failure shows the whole year at once.
    for (int month = 1; month <= 12; ++month)
        months << texts::shelfDueOn(1, month).section(u' ', 2);
    EXPECT_EQ(months.join(u' '), QStringLiteral("Jan Feb Mar Apr Mei Jun Jul Agu Sep Okt Nov Des"));
}

TEST(Translation, qtsOwnMenusSpeakTheLanguage)
{
    // The lists are compared with their order, so each must name the entries as Qt's menu for a
    // line edit lays them out, from undo to select all.
    const struct {
        Language language;
        QStringList expected;
    } cases[] = {
        {Language::Indonesian,
         {QStringLiteral("Batalkan"), QStringLiteral("Ulangi"), QStringLiteral("Potong"), QStringLiteral("Salin"),
          QStringLiteral("Tempel"), QStringLiteral("Hapus"), QStringLiteral("Pilih Semua")}},
        {Language::English,
         {QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("Cut"), QStringLiteral("Copy"),
          QStringLiteral("Paste"), QStringLiteral("Delete"), QStringLiteral("Select All")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(languageCode(c.language).toStdString());
        const Translation translation(c.language);
        // Without the translation files the comparison below would say nothing useful, so the test
        // stops here instead.
        ASSERT_TRUE(translation.isLoaded());
        // The menu's texts are looked up when the menu is made, so the translation has to be in
        // force before that.
        QLineEdit field;
        // The caller owns the menu Qt returns. Declared after the field, it is deleted before it,
        // so the field does not delete it a second time as its child.
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        EXPECT_EQ(entries(*menu), c.expected);
    }
}

// The viewer shows why a book did not open; the core's own English text of it stays in the log.
TEST(Translation, aBookThatCannotOpenIsToldInTheScreensWords)
{
    // The errors are kept as exception pointers, so nothing is thrown in the test itself. The
    // expected text is a function, not a string, because the table is built before any language is
    // set and the words must be looked up in the language of the round. The last two rows, a plain
    // Error and an exception from outside the core, share the general text.
    const struct {
        const char *name;
        std::exception_ptr error;
        std::function<QString()> expected;
    } cases[] = {
        {"damaged", std::make_exception_ptr(BookDamagedError(QStringLiteral("a stretch does not fit its tag"))),
         texts::bookDamaged},
        {"busy", std::make_exception_ptr(BookBusyError()), texts::bookBusy},
        {"no key", std::make_exception_ptr(BookKeyError(QStringLiteral("Encryption keys not found for file: BK-0002"))),
         texts::bookKeyMissing},
        {"anything else", std::make_exception_ptr(Error(QStringLiteral("Cannot open the book file"))),
         texts::bookCannotBeShown},
        {"not ours", std::make_exception_ptr(std::runtime_error("bad_alloc")), texts::bookCannotBeShown},
    };
    for (const Language language : {Language::Indonesian, Language::English}) {
        const Translation translation(language);
        for (const auto &c : cases) {
            SCOPED_TRACE(languageCode(language).toStdString() + ' ' + c.name);
            const QString shown = texts::bookFailure(c.error);
            EXPECT_EQ(shown, c.expected());
            // These words come mostly from the messages in the table, such as "tag" from the
            // damaged book and "BK-0002" from the missing key. The search takes any part of a word
            // and minds case, so a screen text that merely contained "tag" inside a longer word
            // would fail too.
            for (const char *coreWords : {"Exception", "Encryption", "BK-0002", "tag", "Cannot open", "bad_alloc"})
                EXPECT_FALSE(shown.contains(QLatin1String(coreWords))) << shown.toStdString();
        }
    }
}

TEST(Translation, endingGivesTheSourceTextsAndLocaleBack)
{
    // A QLocale made without arguments is a copy of the default locale, taken here before the
    // translation changes it.
    const QLocale before;
    {
        // The inner block sets the life of the translation: it ends at the closing brace, and the
        // checks after it see what its end restored.
        const Translation english(Language::English);
        EXPECT_EQ(texts::shelfTitle(), QStringLiteral("Borrowed Books"));
        EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    }
    // With no translator installed the source text itself is shown, and the source texts are
    // Indonesian.
    EXPECT_EQ(texts::shelfTitle(), QStringLiteral("Buku Pinjaman"));
    EXPECT_EQ(QLocale(), before);
}
