// The whole program in a real window on a virtual display, against the demo library service:
// a user's clicks and key presses on the real web pages and widgets, and what they leave on
// disk, in the stores and on screen. Each state is saved as a picture (KOVALIN_E2E_SCREENSHOTS,
// else e2e-screenshots in the test build folder). The screens speak the language the program
// would choose from the system's (LANG, LANGUAGE); the names of English pictures end in "-en".
#include "core/config/language.h"
#include "core/config/settings.h"
#include "core/links/instance_channel.h"
#include "core/platform/file_system.h"
#include "core/store/book_cipher.h"
#include "core/store/book_store.h"
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/browser/browser_screen.h"
#include "ui/browser/webengine_view.h"
#include "ui/offline/book_viewer_page.h"
#include "ui/offline/shelf_page.h"
#include "ui/shell/app_host.h"
#include "ui/speech/text_to_speech_engine.h"
#include "ui/texts.h"
#include "ui/translation.h"
#include "ui/viewer/book_reader.h"
#include "ui/widgets/book_card_delegate.h"
#include "ui/widgets/overlay_dialog.h"
#include "ui/widgets/sync_indicator.h"

#include "atspi_client.h"
#include "demo_library.h"
#include "keyboard_walk.h"
#include "secret_sweep.h"
#include "test_pdf.h"
#include "test_support.h"
#include "web_page_driver.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocale>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// The program's language for the whole run, chosen as the program chooses it with no setting.
class SystemLanguage : public ::testing::Environment {
public:
    void SetUp() override
    {
        translation = std::make_unique<Translation>(chooseLanguage(QLocale::system().uiLanguages(), std::nullopt));
    }
    void TearDown() override { translation.reset(); }

    static inline std::unique_ptr<Translation> translation;
};
const ::testing::Environment *const systemLanguage = ::testing::AddGlobalTestEnvironment(new SystemLanguage);

QString screenshotFolder()
{
    const QString chosen = qEnvironmentVariable("KOVALIN_E2E_SCREENSHOTS");
    return chosen.isEmpty() ? QStringLiteral(KOVALIN_TEST_BINARY_DIR "/e2e-screenshots") : chosen;
}

// A JavaScript string literal of any text.
QString jsString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Whether a picture holds anything but one background: dark ink on a light page.
bool hasInk(const QImage &image)
{
    int dark = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            dark += image.pixelColor(x, y).lightness() < 100;
    return dark > 50;
}

// Whether the picture shows a PDF page as the engine's viewer draws it: a white page with dark
// text on the viewer's grey backdrop. An empty frame is all white; a frame without the viewer
// shows a light placeholder.
bool showsPdfPage(const QImage &image)
{
    int backdrop = 0;
    int paper = 0;
    int ink = 0;
    int seen = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            ++seen;
            if (c.lightness() > 245)
                ++paper;
            else if (c.lightness() < 60)
                ++ink;
            else if (std::abs(c.red() - 0x52) < 16 && std::abs(c.green() - 0x56) < 16 && std::abs(c.blue() - 0x59) < 16)
                ++backdrop;
        }
    return backdrop > seen / 20 && paper > seen / 20 && ink > 20;
}

// Whether the picture shows a selection: the reader's translucent blue over the page.
bool showsSelection(const QImage &image)
{
    int blue = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            blue += c.blue() > c.red() + 40 && c.blue() > 150;
        }
    return blue > 50;
}

struct EndToEnd : ::testing::Test {
    EndToEnd()
        : env(demo.origin()),
          views(std::make_unique<WebEngineViewFactory>(env->paths.dataDir + QStringLiteral("/web"))),
          host(std::nullopt, env.capture().log())
    {
    }
    ~EndToEnd() override
    {
        host.close();
        // The web engine writes its stores a moment after the profile goes; the sweep reads them.
        views.reset();
        test::spinFor(300ms);
        expectNoSecretLeft();
    }
    // Nothing the client keeps or logs holds a credential or a book key, outside the secret store.
    void expectNoSecretLeft()
    {
        test::SecretSweep sweep;
        sweep.addSecretsOfStore(env->paths.secretsFile());
        for (const QString &used : std::as_const(tokensUsed))
            sweep.addSecret(QStringLiteral("auth token"), used.toUtf8());
        for (const QString &readToken : demo.readTokensSeen())
            sweep.addSecret(QStringLiteral("read token"), readToken.toUtf8());
        for (const auto &[code, content] : std::as_const(booksRead))
            sweep.addBookContent(QStringLiteral("book %1 in the clear").arg(code), content);
        sweep.addFolder(env->paths.documentsDir);
        sweep.addFolder(env->paths.dataDir);
        sweep.addText(QStringLiteral("the debug log"), env.capture().all().toUtf8());
        const QList<test::SecretHit> hits = sweep.run();
        EXPECT_TRUE(hits.isEmpty()) << test::describe(hits).toStdString();
        EXPECT_GT(sweep.filesSearched(), 0);
    }

    void start()
    {
        app = &host.open(env.env(), *views);
        app->resize(1100, 760);
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app));
    }
    void startOnline()
    {
        start();
        ASSERT_TRUE(test::waitUntil(
            [&] { return browser() && browser()->progress() >= 1.0 && !browser()->url().isEmpty(); }, 30s));
    }

    BrowserScreen *browser()
    {
        HomeScreen *home = app->homePage();
        return home ? home->browser() : nullptr;
    }
    QWebEngineView *view()
    {
        BrowserScreen *screen = browser();
        return screen && screen->webView() ? screen->webView()->findChild<QWebEngineView *>() : nullptr;
    }
    // The shelf the user sees: on top of the stack, or the home screen's offline content.
    ShelfPage *shelf()
    {
        if (auto *page = qobject_cast<ShelfPage *>(app->navigation().top()))
            return page;
        HomeScreen *home = app->homePage();
        return home && app->navigation().top() == home ? home->shelf() : nullptr;
    }
    int shelfCards() { return shelf()->grid()->model()->rowCount(); }
    // Every card in view has its cover, or has been refused one.
    bool shelfCoversShown()
    {
        const auto [first, last] = shelf()->grid()->rowsInView();
        for (int row = first; row <= last; ++row) {
            const QString code = shelf()->grid()->model()->index(row, 0).data(BookCardDelegate::CodeRole).toString();
            const ShelfCovers::State state = shelf()->covers().state(code);
            if (state == ShelfCovers::State::Missing || state == ShelfCovers::State::Loading)
                return false;
        }
        return last >= first;
    }
    // A real click in the middle of the book's card.
    void clickCard(const QString &contentCode)
    {
        ShelfView *grid = shelf()->grid();
        const QModelIndex index = shelf()->indexOf(contentCode);
        ASSERT_TRUE(index.isValid()) << contentCode.toStdString();
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->visualRect(index).center());
    }

    QVariant evaluate(const QString &script)
    {
        const std::optional<QVariant> result = test::evaluate(view(), script, 20s);
        if (!result)
            throw std::runtime_error("the page did not answer a script");
        return *result;
    }
    bool pageShows(const QString &selector)
    {
        return view() && browser()->progress() >= 1.0
               && evaluate(QStringLiteral("!!document.querySelector(%1)").arg(jsString(selector))).toBool();
    }
    // A real mouse click in the middle of the element, as a user would make it: once the page has
    // loaded, the element has been scrolled into view and stays put, and a click there would
    // reach it (the click is lost otherwise, on a page that still lays itself out).
    void click(const QString &selector)
    {
        ASSERT_TRUE(test::waitUntil([&] { return pageShows(selector); }, 30s)) << selector.toStdString();
        const QString where = QStringLiteral("(() => { const e = document.querySelector(%1);"
                                             " if (!e || document.readyState !== 'complete') return [];"
                                             " e.scrollIntoView({block: 'center'});"
                                             " const r = e.getBoundingClientRect();"
                                             " const x = r.x + r.width / 2, y = r.y + r.height / 2;"
                                             " const hit = document.elementFromPoint(x, y);"
                                             " return hit && (hit === e || e.contains(hit)) ? [x, y] : []; })()")
                                  .arg(jsString(selector));
        std::optional<QPoint> previous;
        std::optional<QPoint> centre;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const QVariantList box = evaluate(where).toList();
                previous = std::exchange(centre, box.size() == 2 ? std::optional<QPoint>(
                                                     QPoint(qRound(box[0].toDouble()), qRound(box[1].toDouble())))
                                                                 : std::nullopt);
                return centre && centre == previous;
            },
            30s))
            << selector.toStdString();
        ASSERT_TRUE(test::pointerReaches(view(), *centre, 30s))
            << "the page never saw the mouse over " << selector.toStdString();
        QTest::mouseClick(view()->focusProxy(), Qt::LeftButton, Qt::NoModifier, *centre);
    }
    // What the page's first element matching the selector shows on screen.
    QImage grabElement(const QString &selector)
    {
        const QVariantList box =
            evaluate(QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return [];"
                                    " const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()")
                         .arg(jsString(selector)))
                .toList();
        if (box.size() != 4)
            return {};
        const QRect area(qRound(box[0].toDouble()), qRound(box[1].toDouble()), qRound(box[2].toDouble()),
                         qRound(box[3].toDouble()));
        return view()->grab(area.intersected(view()->rect())).toImage();
    }
    // The web reader's frame shows a page of the book, drawn by the engine's PDF viewer.
    bool readerShowsAPage()
    {
        return test::waitUntil([&] { return pageShows(QStringLiteral("iframe.reader")); }, 30s)
               && test::waitUntil([&] { return showsPdfPage(grabElement(QStringLiteral("iframe.reader"))); }, 60s);
    }
    void clickButton(QWidget *within, const QString &text)
    {
        for (QAbstractButton *button : within->findChildren<QAbstractButton *>())
            if (button->text() == text && button->isVisible()) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }
    void shot(const QString &name)
    {
        test::spinFor(400ms);
        QDir().mkpath(screenshotFolder());
        const bool english = SystemLanguage::translation->language() == Language::English;
        EXPECT_TRUE(app->grab().save(
            screenshotFolder() + u'/' + name + (english ? QStringLiteral("-en.png") : QStringLiteral(".png")), "PNG"))
            << name.toStdString();
        expectEveryControlReachable(name);
    }
    // Every focusable object that shows, as a screen reader finds it on the accessibility bus,
    // has a name.
    void expectEveryControlNamedTo(test::AtspiClient &screenReader, const char *where)
    {
        SCOPED_TRACE(where);
        const QList<test::AtspiNode> unnamed = screenReader.find([&](const test::AtspiNode &node) {
            return screenReader.hasState(node, test::AtspiClient::kStateFocusable)
                   && screenReader.hasState(node, test::AtspiClient::kStateShowing)
                   && screenReader.name(node).trimmed().isEmpty();
        });
        for (const test::AtspiNode &node : unnamed)
            ADD_FAILURE() << "a focusable control without a name: role " << screenReader.role(node) << " at "
                          << node.path.path().toStdString();
    }
    // What is pictured is walked as a keyboard and screen-reader user meets it: every control
    // named, and Tab and Shift+Tab going round them all and back.
    void expectEveryControlReachable(const QString &where)
    {
        SCOPED_TRACE(where.toStdString());
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app));
        for (const QString &fault : test::unnamedControls(app))
            ADD_FAILURE() << "a focusable control without a name: " << fault.toStdString();
        QWidget *scope = OverlayDialog::current(app) ? static_cast<QWidget *>(OverlayDialog::current(app)) : app;
        for (const bool forward : {true, false})
            for (const QString &fault : test::keyboardDeadEnds(scope, forward))
                ADD_FAILURE() << fault.toStdString();
    }

    // A signed-in user whose books are on the device, and no network: the offline shelf's start.
    QString signedInWithBooksOffline()
    {
        const QString userToken = login();
        test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), userToken));
        BookSync manager(env.env());
        test::waitFor(manager.synchronise(), 60s);
        env->connectivity = std::make_shared<Connectivity>(QStringLiteral("kovalin-probe.invalid"));
        return userToken;
    }
    // A book with an outline and words to find, stored under a downloaded book's keys as an
    // earlier version would have left it: without an index. Its bytes, or none when it could
    // not be stored.
    QByteArray storeBookWithOutline(const QString &code)
    {
        QList<test::PdfPage> pages(12);
        for (int i = 0; i < pages.size(); ++i)
            pages[i].lines = {QStringLiteral("Bab %1, halaman %2").arg(i / 4 + 1).arg(i + 1),
                              QStringLiteral("Sungai kecil mengalir ke laut."),
                              i % 3 == 0 ? QStringLiteral("Di tepinya tumbuh pohon apel.")
                                         : QStringLiteral("Angin sore.")};
        const QByteArray pdf = test::pdf(
            pages, {{QStringLiteral("Bab 1"), 0}, {QStringLiteral("Bab 2"), 4}, {QStringLiteral("Bab 3"), 8}});
        const auto key = test::waitFor(env->secretStore->read(storage::keyEntry(code)));
        const auto iv = test::waitFor(env->secretStore->read(storage::ivEntry(code)));
        QFile file(storage::bookFile(storage(), code));
        if (!key || !iv || !file.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "no keys or file for " << code.toStdString();
            return {};
        }
        file.write(encryptBook(pdf, QByteArray::fromBase64(key->toLatin1()), QByteArray::fromBase64(iv->toLatin1())));
        file.close();
        EXPECT_TRUE(QFile::remove(storage::indexFile(storage(), code)));
        // Earlier versions kept no digest of the book: its first reading takes one.
        test::waitFor(env->secretStore->remove(storage::digestEntry(code)));
        booksRead.append({code, pdf});
        return pdf;
    }
    QString login(const QString &user = QStringLiteral("1001"))
    {
        tokensUsed << demo.login(user);
        return tokensUsed.last();
    }
    std::optional<QString> token() { return test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))); }
    QString storage() { return storage::directoryPath(env->paths); }
    QStringList bookFiles() { return QDir(storage()).entryList({QStringLiteral("*.enc")}, QDir::Files); }
    QJsonObject secrets()
    {
        QFile file(env->paths.secretsFile());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    QStringList keyEntries()
    {
        QStringList keys = secrets().keys().filter(QStringLiteral("encrypt_"));
        keys.sort();
        return keys;
    }
    QStringList recordCodes()
    {
        BookSync reader(env.env());
        QStringList codes;
        for (const BorrowItem &book : test::waitFor(reader.downloadedBooks()))
            codes << book.contentCode;
        return codes;
    }
    bool synced(const QStringList &codes)
    {
        QStringList files;
        for (const QString &code : codes)
            files << code + QStringLiteral(".enc");
        QStringList present = bookFiles();
        present.sort();
        QStringList record = recordCodes();
        record.sort();
        return present == files && record == codes;
    }
    // Every book on disk is encrypted and decrypts to exactly what the service serves.
    void expectBooksAsServed(const QString &userToken, const QStringList &codes)
    {
        BookStore books(env.env());
        for (const QString &code : codes) {
            const QByteArray served = demo.servedBook(userToken, code);
            QFile stored(storage::bookFile(storage(), code));
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << code.toStdString();
            EXPECT_FALSE(stored.readAll().contains("%PDF")) << code.toStdString() << " is stored in the clear";
            QFile clear(test::waitFor(books.decrypt(code), 60s));
            ASSERT_TRUE(clear.open(QIODevice::ReadOnly)) << code.toStdString();
            EXPECT_EQ(clear.readAll(), served) << code.toStdString();
        }
    }
    void expectNoSecretLogged(const QStringList &secretsToHide, const QString &otherLog = {})
    {
        const QString log = env.capture().all() + otherLog;
        for (const QString &secret : secretsToHide) {
            EXPECT_FALSE(log.contains(secret)) << "a secret reached the log";
            EXPECT_FALSE(log.contains(secret.section(u'.', 2))) << "a token's signature reached the log";
        }
    }
    void signInOnTheStartPage()
    {
        click(QStringLiteral("#sign-in"));
        ASSERT_TRUE(test::waitUntil([&] { return token().value_or(QString()).count(u'.') == 2; }, 30s));
        tokensUsed << *token();
        ASSERT_TRUE(test::waitUntil([&] { return synced(kFirstBooks); }, 60s)) << bookFiles().join(u',').toStdString();
    }

    // The link's second start: the real program, handing the link to this one.
    QString startAgainWith(const QString &link)
    {
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KOVALIN_DATA_DIR"), env->paths.dataDir);
        environment.insert(QStringLiteral("KOVALIN_DOCUMENTS_DIR"), env->paths.documentsDir);
        environment.insert(QStringLiteral("KOVALIN_WEB_HOST"), demo.origin());
        environment.insert(QStringLiteral("KOVALIN_READER_HOST"), demo.origin());
        environment.insert(QStringLiteral("KOVALIN_PROBE_HOST"), QStringLiteral("localhost"));
        environment.insert(QStringLiteral("KOVALIN_SECRET_STORE"), QStringLiteral("file"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(KOVALIN_APP_PATH), {link});
        EXPECT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20s))
            << "the second start did not hand over";
        EXPECT_EQ(second.exitCode(), 0);
        return QString::fromUtf8(second.readAllStandardError());
    }
    void listenForLaterStarts()
    {
        ensureDirectory(env->paths.dataDir, true);
        instance = std::make_unique<InstanceChannel>(
            InstanceChannel::serverName(env->paths, QProcessEnvironment::systemEnvironment()),
            env->paths.dataDir + QStringLiteral("/instance.lock"), env.capture().log());
        ASSERT_EQ(instance->claimOrForward(InstanceMessage{std::nullopt}), InstanceChannel::Role::Primary);
        host.listenTo(*instance);
    }

    QStringList tokensUsed;
    // The books read in the viewer, as the library served them: none may be left in the clear.
    QList<QPair<QString, QByteArray>> booksRead;
    const QStringList kFirstBooks{QStringLiteral("BK-0001"), QStringLiteral("BK-0002"), QStringLiteral("BK-0003")};
    test::DemoLibrary demo;
    test::TestEnvironment env;
    std::unique_ptr<WebEngineViewFactory> views;
    std::unique_ptr<InstanceChannel> instance;
    AppHost host;
    MainWindow *app = nullptr;
};

} // namespace

TEST_F(EndToEnd, signingInOnTheWebPageStoresTheTokenAndTheBooks)
{
    startOnline();
    shot(QStringLiteral("browser-start-page"));
    signInOnTheStartPage();

    const QString userToken = *token();
    EXPECT_EQ(keyEntries().size(), 9); // key, IV and digest of each of the three books
    expectBooksAsServed(userToken, kFirstBooks);
    shot(QStringLiteral("browser-signed-in"));
    expectNoSecretLogged({userToken});
}

TEST_F(EndToEnd, borrowingOnTheWebPageBringsTheNewBook)
{
    startOnline();
    signInOnTheStartPage();

    click(QStringLiteral("nav a[href='/webapp/public/catalogue']"));
    click(QStringLiteral("article[data-code='BK-0004'] button"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return synced({QStringLiteral("BK-0001"), QStringLiteral("BK-0002"), QStringLiteral("BK-0003"),
                           QStringLiteral("BK-0004")});
        },
        60s))
        << bookFiles().join(u',').toStdString() << " URL " << view()->url().toString().toStdString()
        << env.capture().all().toStdString();
    expectBooksAsServed(*token(), {QStringLiteral("BK-0004")});
    EXPECT_TRUE(pageShows(QStringLiteral("#borrowed")));
    shot(QStringLiteral("browser-borrowed"));

    click(QStringLiteral("nav a[href='/webapp/public/bookshelf']"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return browser()->url().contains(QStringLiteral("downloaded_books=BK-0001%2CBK-0002%2CBK-0003%2CBK-0004"));
        },
        30s))
        << browser()->url().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return pageShows(QStringLiteral("article")); }, 30s));
    shot(QStringLiteral("browser-bookshelf"));
}

TEST_F(EndToEnd, withoutNetworkTheShelfOpensABookInTheViewer)
{
    const QString userToken = signedInWithBooksOffline();

    start();
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; }, 30s));
    ASSERT_EQ(shelfCards(), 3);
    EXPECT_FALSE(shelf()->filterBar()->isVisible()) << "three books fit on one screen";
    // The covers arrive after the grid.
    ASSERT_TRUE(test::waitUntil([&] { return shelfCoversShown(); }, 20s));
    EXPECT_TRUE(hasInk(shelf()->grab().toImage()));
    shot(QStringLiteral("offline-shelf"));

    const QString chosen = kFirstBooks[1];
    clickCard(chosen);
    ASSERT_TRUE(
        test::waitUntil([&] { return qobject_cast<BookViewerPage *>(app->navigation().top()) != nullptr; }, 20s));
    auto *viewer = qobject_cast<BookViewerPage *>(app->navigation().top());
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() != BookViewerPage::Body::Loading; }, 30s));
    ASSERT_EQ(viewer->bodyState(), BookViewerPage::Body::Reader) << viewer->errorText().toStdString();
    booksRead.append({viewer->book().contentCode, demo.servedBook(userToken, viewer->book().contentCode)});
    // Pages are rendered off the UI thread: page 1 arrives a little after the view shows.
    EXPECT_TRUE(test::waitUntil([&] { return hasInk(viewer->view()->viewport()->grab().toImage()); }, 20s))
        << "page 1 is blank on screen";
    shot(QStringLiteral("offline-viewer"));

    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app));
    QTest::keyClick(viewer, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil(
        [&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid && !shelf()->isOpening(); }, 20s));
    // The book just read has the focus, its card in view.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == shelf()->grid(); }, 10s))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_EQ(shelf()->grid()->currentIndex(), shelf()->indexOf(chosen));

    // The window resized: the columns follow the viewport, every card stays inside its margins.
    const QSize size = app->size();
    for (const int width : {420, 1300, size.width()}) {
        SCOPED_TRACE(width);
        app->resize(width, size.height());
        ShelfView *grid = shelf()->grid();
        const auto laidOut = [&] {
            const int bar = grid->verticalScrollBar()->isVisible() ? grid->verticalScrollBar()->width() : 0;
            if (grid->columns() != shelfColumns(grid->width() - bar))
                return false;
            for (int row = 0; row < grid->model()->rowCount(); ++row) {
                const QRect card = BookCardDelegate::cardRect(grid->visualRect(grid->model()->index(row, 0)))
                                       .translated(grid->viewport()->pos());
                if (card.left() < ShelfView::kMargin
                    || card.left() + card.width() > grid->width() - bar - ShelfView::kMargin)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(test::waitUntil(laidOut, 10s)) << grid->columns() << " columns in " << grid->width();
    }
    EXPECT_EQ(QApplication::focusWidget(), shelf()->grid()) << "a resize took the focus away";

    // On the shelf the same key asks whether to quit; the user stays.
    QTest::keyClick(shelf(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) != nullptr; }, 10s));
    shot(QStringLiteral("dialog-exit"));
    clickButton(OverlayDialog::current(app), texts::exitNo());
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) == nullptr; }, 10s));

    // F1 lists the program's keys, wherever the focus is; Esc closes the list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) != nullptr; }, 10s));
    EXPECT_EQ(OverlayDialog::current(app)->accessibleName(), texts::keysTitle());
    shot(QStringLiteral("dialog-keys"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) == nullptr; }, 10s));
    expectNoSecretLogged({userToken});
}

// A screen-reader user with the keyboard alone, through the accessibility bus a screen reader
// reads: a book opened from the shelf, its first page read by line, the next page said as it
// comes, a search's hit said in the search field, and back to the shelf; every focusable control
// on the way has a name.
TEST_F(EndToEnd, aScreenReaderUserReadsABookWithTheKeyboardAlone)
{
    using test::AtspiClient;
    using test::AtspiNode;
    const QString userToken = signedInWithBooksOffline();
    start();
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; }, 30s));
    if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        GTEST_SKIP() << "run through tests/support/with-accessibility-bus (ctest's e2e_accessibility)";
    AtspiClient screenReader;
    ASSERT_TRUE(screenReader.connectToThisProcess()) << screenReader.error().toStdString();
    const auto expectEveryControlNamed = [&](const char *where) { expectEveryControlNamedTo(screenReader, where); };
    const auto focusedName = [&] { return screenReader.name(screenReader.focused()); };
    expectEveryControlNamed("the shelf");
    // A book with an outline, other than the first one, which is read below as the library
    // served it.
    const QString firstCode = shelf()->grid()->currentIndex().data(BookCardDelegate::CodeRole).toString();
    const QString outlineCode = firstCode == kFirstBooks[1] ? kFirstBooks[2] : kFirstBooks[1];
    ASSERT_FALSE(storeBookWithOutline(outlineCode).isEmpty());

    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app));
    // With a screen reader listening, the bridge hands each key to the accessibility registry
    // first and delivers it when the registry lets it go: every key is followed by a wait for
    // what it does.
    const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    };
    const auto focusIs = [](const QWidget *widget) {
        return test::waitUntil([widget] { return QApplication::focusWidget() == widget; }, 10s);
    };
    // The first card has the focus when the shelf comes; Tab goes round and comes back to it.
    ASSERT_TRUE(focusIs(shelf()->grid()));
    for (int i = 0; i < 10; ++i) {
        QWidget *before = QApplication::focusWidget();
        press(Qt::Key_Tab);
        ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() != before; }, 10s))
            << "Tab stays on " << before->objectName().toStdString();
        if (QApplication::focusWidget() == shelf()->grid())
            break;
    }
    ASSERT_EQ(QApplication::focusWidget(), shelf()->grid());
    const QString title = shelf()->grid()->currentIndex().data(Qt::DisplayRole).toString();
    EXPECT_TRUE(focusedName().startsWith(title)) << focusedName().toStdString();
    press(Qt::Key_Return);
    ASSERT_TRUE(
        test::waitUntil([&] { return qobject_cast<BookViewerPage *>(app->navigation().top()) != nullptr; }, 20s));
    auto *viewer = qobject_cast<BookViewerPage *>(app->navigation().top());
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() != BookViewerPage::Body::Loading; }, 30s));
    ASSERT_EQ(viewer->bodyState(), BookViewerPage::Body::Reader) << viewer->errorText().toStdString();
    ASSERT_TRUE(focusIs(viewer->view()));

    // The page view is a document named after its page, whose text is the page's, line by line.
    const int pages = viewer->view()->pageCount();
    AtspiNode page = screenReader.focused();
    EXPECT_EQ(screenReader.role(page), AtspiClient::kRoleDocumentFrame);
    EXPECT_EQ(screenReader.name(page), texts::pageOfPages(1, pages));
    QBuffer served;
    served.setData(demo.servedBook(userToken, viewer->book().contentCode));
    served.open(QIODevice::ReadOnly);
    QPdfDocument engine;
    engine.load(&served);
    const QStringList lines = engine.getAllText(0).text().split(QLatin1Char('\n'));
    ASSERT_FALSE(lines.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return screenReader.characterCount(page) > 0; }, 20s));
    int start = 0;
    int end = 0;
    EXPECT_EQ(screenReader.textAt(page, 0, AtspiClient::kLineStart, &start, &end).trimmed(), lines.first().trimmed());
    if (lines.size() > 1) {
        EXPECT_EQ(screenReader.textAt(page, end, AtspiClient::kLineStart).trimmed(), lines[1].trimmed());
    }

    // The next page is said as it comes: its name changes under the focus.
    screenReader.takeNameChanges();
    press(Qt::Key_PageDown);
    QStringList changed;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            changed += screenReader.takeNameChanges();
            return changed.contains(page.path.path());
        },
        10s));
    EXPECT_EQ(screenReader.name(page), texts::pageOfPages(2, pages));

    // A search: the hit is said with the search field that has the focus.
    const QString word = engine.getAllText(1).text().simplified().section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(word.isEmpty());
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(focusIs(viewer->reader()->searchField()));
    QTest::keyClicks(QApplication::focusWidget(), word);
    // The hit nearest on or after the page being read, on page 2, is said with the field.
    QString hit;
    const auto spokenHit = [&] {
        // The status shows "current / count".
        const QStringList numbers = viewer->reader()->searchStatus().split(QLatin1Char('/'));
        return numbers.size() == 2
                   ? texts::searchHitSpoken(numbers[0].trimmed().toInt(), numbers[1].trimmed().toInt(), 2)
                   : QString();
    };
    EXPECT_TRUE(test::waitUntil(
        [&] {
            hit = screenReader.description(screenReader.focused());
            return !hit.isEmpty() && hit == spokenHit();
        },
        30s))
        << hit.toStdString();
    expectEveryControlNamed("the reader with its search bar");

    press(Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return viewer->reader()->searchBar()->isHidden(); }, 10s));
    press(Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil(
        [&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid && !shelf()->isOpening(); }, 20s));
    ASSERT_TRUE(focusIs(shelf()->grid()));
    EXPECT_TRUE(focusedName().startsWith(title)) << focusedName().toStdString();

    // The question on leaving is a dialog a screen reader names.
    press(Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) != nullptr; }, 10s));
    const QList<AtspiNode> dialogs =
        screenReader.find([&](const AtspiNode &node) { return screenReader.role(node) == AtspiClient::kRoleDialog; });
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(screenReader.name(dialogs.first()), texts::exitTitle());
    EXPECT_EQ(screenReader.description(dialogs.first()), texts::exitQuestion());
    expectEveryControlNamed("the question on leaving");
    press(Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) == nullptr; }, 10s));

    // The outline beside the page (F4) is a named tree that has the focus.
    ASSERT_TRUE(focusIs(shelf()->grid()));
    shelf()->grid()->setCurrentIndex(shelf()->indexOf(outlineCode));
    press(Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            viewer = qobject_cast<BookViewerPage *>(app->navigation().top());
            return viewer && viewer->bodyState() == BookViewerPage::Body::Reader;
        },
        30s));
    ASSERT_TRUE(focusIs(viewer->view()));
    // F4 works once the book's outline has been read, which its button shows.
    ASSERT_TRUE(test::waitUntil([&] { return viewer->reader()->outlineButton()->isVisible(); }, 20s));
    press(Qt::Key_F4);
    ASSERT_TRUE(focusIs(viewer->reader()->outlinePanel()));
    const QList<AtspiNode> trees = screenReader.find([&](const AtspiNode &node) {
        return screenReader.role(node) == AtspiClient::kRoleTree
               && screenReader.hasState(node, AtspiClient::kStateShowing);
    });
    ASSERT_EQ(trees.size(), 1);
    EXPECT_EQ(screenReader.name(trees.first()), texts::readerOutline());
    EXPECT_TRUE(screenReader.hasState(trees.first(), AtspiClient::kStateFocused));
    expectEveryControlNamed("the outline panel");

    // The list of keys (F1), over the reader: a dialog named by its title, its text the list.
    press(Qt::Key_F1);
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) != nullptr; }, 10s));
    const QList<AtspiNode> keyLists = screenReader.find([&](const AtspiNode &node) {
        return screenReader.role(node) == AtspiClient::kRoleDialog
               && screenReader.hasState(node, AtspiClient::kStateShowing);
    });
    ASSERT_EQ(keyLists.size(), 1);
    EXPECT_EQ(screenReader.name(keyLists.first()), texts::keysTitle());
    EXPECT_EQ(screenReader.description(keyLists.first()), texts::keysList());
    expectEveryControlNamed("the list of keys");
    press(Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) == nullptr; }, 10s));
}

// A screen-reader user online, through the accessibility bus: the library's start page and a
// signed-in page reach the screen reader as web documents, the synchronisation that sign-in
// starts is heard as it fails, as it goes (its named bar moves with its line, no more often) and
// as it ends well, and a page that cannot load asks in a dialog named by its title; every
// focusable control on the way has a name.
TEST_F(EndToEnd, aScreenReaderUserSignsInHearsTheSynchronisationAndMeetsALoadError)
{
    using test::AtspiClient;
    using test::AtspiEvent;
    using test::AtspiNode;
    const auto setFaults = [&](const QByteArray &rules) {
        QByteArray answer;
        ASSERT_EQ(demo.request("POST", QStringLiteral("/demo/api/faults"), rules, {}, &answer), 200) << answer.data();
    };
    setFaults(R"([{"path": "/api25/public/api/borrow-list", "fault": {"kind": "status", "status": 500}}])");
    startOnline();
    if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        GTEST_SKIP() << "run through tests/support/with-accessibility-bus (ctest's e2e_accessibility)";
    AtspiClient screenReader;
    ASSERT_TRUE(screenReader.connectToThisProcess()) << screenReader.error().toStdString();
    ASSERT_TRUE(screenReader.waitUntilHeard(app)) << "the bridge never sent this client an event";
    const auto expectEveryControlNamed = [&](const char *where) { expectEveryControlNamedTo(screenReader, where); };
    // The page's document, as the engine gives it to the screen reader, named by its title.
    const auto expectWebDocument = [&](const char *where) {
        SCOPED_TRACE(where);
        const QString title = view()->title();
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return !screenReader
                            .find([&](const AtspiNode &node) {
                                return screenReader.role(node) == AtspiClient::kRoleDocumentWeb
                                       && screenReader.name(node) == title;
                            })
                            .isEmpty();
            },
            30s))
            << "no web document named " << title.toStdString();
    };
    // Shown, an alert is said: the names of those that came into view.
    const auto alertsShown = [&](const QList<AtspiEvent> &events) {
        QStringList said;
        for (const AtspiEvent &event : events)
            if (event.kind == QLatin1String("StateChanged") && event.detail == QLatin1String("showing")
                && event.value == 1 && screenReader.role(screenReader.nodeAt(event.path)) == AtspiClient::kRoleAlert)
                said << screenReader.name(screenReader.nodeAt(event.path));
        return said;
    };
    QList<AtspiEvent> heard;
    const auto hear = [&] {
        screenReader.flush();
        heard += screenReader.takeEvents();
    };
    expectWebDocument("the start page");
    expectEveryControlNamed("the start page");

    // Signing in starts a synchronisation, which fails: the failure is said.
    SyncIndicator &indicator = app->syncIndicator();
    hear();
    heard.clear();
    click(QStringLiteral("#sign-in"));
    ASSERT_TRUE(test::waitUntil([&] { return indicator.showsFailure(); }, 30s));
    tokensUsed << token().value_or(QString());
    EXPECT_TRUE(test::waitUntil(
        [&] {
            hear();
            return alertsShown(heard).contains(texts::syncEndedEarly());
        },
        10s))
        << alertsShown(heard).join(u'|').toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return browser()->progress() >= 1.0; }, 30s));
    expectWebDocument("a signed-in page");
    expectEveryControlNamed("a signed-in page with the failed synchronisation");

    // Retried, the run goes slowly enough to be followed: its named bar moves as its line
    // changes, and no more often, however small the pieces that arrive.
    const QList<AtspiNode> bars = screenReader.find([&](const AtspiNode &node) {
        return screenReader.role(node) == AtspiClient::kRoleProgressBar
               && screenReader.name(node) == texts::syncProgress();
    });
    ASSERT_EQ(bars.size(), 1);
    const QString bar = bars.first().path.path();
    QStringList lines;
    // Goes before the lines it writes.
    const QObject watching;
    QObject::connect(env->syncActivity.get(), &SyncActivity::changed, &watching, [&] {
        if (env->syncActivity->isRunning() && (lines.isEmpty() || lines.last() != indicator.text()))
            lines << indicator.text();
    });
    setFaults(R"([{"path": "/api25/public/api/get-content/", "times": 1, "fault": {"kind": "delay", "ms": 0}},
                  {"path": "/api25/public/api/get-content/", "times": 1,
                   "fault": {"kind": "drip", "bytes": 128, "ms": 50}}])");
    hear();
    heard.clear();
    const auto heardOf = [&](const QString &path, const char *detail) {
        return std::count_if(heard.begin(), heard.end(), [&](const AtspiEvent &event) {
            return event.path == path && event.detail == QLatin1String(detail);
        });
    };
    QTest::mouseClick(indicator.retryButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil(
        [&] {
            hear();
            return heardOf(bar, "accessible-value") >= 2;
        },
        60s))
        << "the bar was not heard to move";
    ASSERT_TRUE(test::waitUntil([&] { return synced(kFirstBooks) && indicator.isHidden(); }, 120s))
        << indicator.text().toStdString();
    hear();
    EXPECT_EQ(alertsShown(heard), QStringList{texts::syncDone()}) << "a run that went well is said, once";
    const struct {
        const char *what;
        QString path;
        const char *detail;
    } kinds[] = {
        {"the bar's value", bar, "accessible-value"},
        {"the bar's description, the line", bar, "accessible-description"},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.what);
        EXPECT_LE(heardOf(kind.path, kind.detail), lines.size()) << lines.join(u'|').toStdString();
    }

    // A page that cannot load asks in a dialog a screen reader names.
    view()->load(QUrl(demo.origin() + QStringLiteral("/webapp/public/no-such-page")));
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) != nullptr; }, 30s));
    const QList<AtspiNode> dialogs = screenReader.find([&](const AtspiNode &node) {
        return screenReader.role(node) == AtspiClient::kRoleDialog
               && screenReader.hasState(node, AtspiClient::kStateShowing);
    });
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(screenReader.name(dialogs.first()), texts::loadErrorTitle());
    EXPECT_EQ(screenReader.description(dialogs.first()), texts::loadErrorText());
    expectEveryControlNamed("the load-error dialog");
    clickButton(OverlayDialog::current(app), texts::openOfflineMode());
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; }, 30s));
}

TEST_F(EndToEnd, theShelfShowsDueDatesAndWhereTheStartUpRunStandsWithEachBook)
{
    const QString userToken = signedInWithBooksOffline();
    // Loans ending in two days and yesterday, and titles in Chinese and Arabic script, as the
    // record may hold them.
    BookSync reader(env.env());
    QList<BorrowItem> books = test::waitFor(reader.downloadedBooks());
    ASSERT_EQ(books.size(), 3);
    const QDateTime now = QDateTime::currentDateTime();
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    for (BorrowItem &book : books) {
        if (book.contentCode == kFirstBooks[0]) {
            book.returningDate = now.addDays(2).toString(format);
        } else if (book.contentCode == kFirstBooks[1]) {
            book.returningDate = now.addDays(-1).toString(format);
            book.title = QStringLiteral("红楼梦 第一卷");
        } else {
            book.title = QStringLiteral("كتاب الأيام");
        }
    }
    env->preferences->setValue(DownloadedBooksRecord::kPreferencesKey,
                               QString::fromStdString(encodeBorrowItems(books)));
    // Two new loans for the start-up run: the first trickles in, the second waits its turn.
    demo.borrow(userToken, QStringLiteral("BK-0004"));
    demo.borrow(userToken, QStringLiteral("BK-0005"));
    QByteArray answer;
    ASSERT_EQ(demo.request("POST", QStringLiteral("/demo/api/faults"),
                           R"([{"path": "/api25/public/api/get-content/", "times": 1,
                                "fault": {"kind": "drip", "bytes": 1000, "ms": 50}}])",
                           {}, &answer),
              200)
        << answer.data();

    start();
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; }, 30s));
    const auto said = [&](const QString &code, int role) { return shelf()->indexOf(code).data(role); };
    // "Mengunduh 45%" in the screens' language, whatever the percent.
    const QRegularExpression percent(u'^'
                                     + QRegularExpression::escape(texts::shelfDownloadingPercent(999))
                                           .replace(QStringLiteral("999"), QStringLiteral("\\d+"))
                                     + u'$');
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return shelf()->indexOf(QStringLiteral("BK-0005")).isValid()
                   && percent.match(said(QStringLiteral("BK-0004"), BookCardDelegate::SyncTextRole).toString())
                          .hasMatch()
                   && said(QStringLiteral("BK-0004"), BookCardDelegate::ProgressRole).toInt() > 0 && shelfCoversShown();
        },
        30s))
        << said(QStringLiteral("BK-0004"), BookCardDelegate::SyncTextRole).toString().toStdString();
    EXPECT_EQ(said(QStringLiteral("BK-0005"), BookCardDelegate::SyncTextRole).toString(), texts::shelfWaiting());
    EXPECT_EQ(said(kFirstBooks[0], BookCardDelegate::DueUrgencyRole).toInt(), int(BookCardDelegate::DueUrgency::Soon));
    EXPECT_EQ(said(kFirstBooks[1], BookCardDelegate::DueTextRole).toString(), texts::shelfOverdue());
    shot(QStringLiteral("offline-shelf-due-and-sync"));

    // Once the run is over (the trickle runs its course: cutting it short fails the book), the
    // record lists the new books and the cards say nothing of the run.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return !env->syncActivity->isRunning() && shelfCards() == 5
                   && said(QStringLiteral("BK-0004"), BookCardDelegate::SyncTextRole).toString().isEmpty()
                   && said(QStringLiteral("BK-0005"), BookCardDelegate::SyncTextRole).toString().isEmpty();
        },
        60s))
        << said(QStringLiteral("BK-0004"), BookCardDelegate::SyncTextRole).toString().toStdString();
    EXPECT_EQ(test::waitFor(reader.downloadedBooks()).size(), 5);
    EXPECT_FALSE(shelf()->filterBar()->isVisible()) << "five books fit on one screen";
}

TEST_F(EndToEnd, theOfflineReaderPagesSearchesAndFollowsTheOutlineByKeyboard)
{
    const QString userToken = signedInWithBooksOffline();
    const QString code = kFirstBooks[1];
    const QByteArray pdf = storeBookWithOutline(code);
    ASSERT_FALSE(pdf.isEmpty());

    start();
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; }, 30s));
    const auto openSecondBook = [&]() -> BookViewerPage * {
        EXPECT_EQ(shelfCards(), 3);
        if (shelfCards() != 3)
            return nullptr;
        clickCard(code);
        if (!test::waitUntil([&] { return qobject_cast<BookViewerPage *>(app->navigation().top()) != nullptr; }, 20s))
            return nullptr;
        auto *viewer = qobject_cast<BookViewerPage *>(app->navigation().top());
        EXPECT_TRUE(test::waitUntil([&] { return viewer->bodyState() != BookViewerPage::Body::Loading; }, 30s));
        return viewer;
    };
    BookViewerPage *viewer = openSecondBook();
    ASSERT_TRUE(viewer);
    ASSERT_EQ(viewer->bodyState(), BookViewerPage::Body::Reader) << viewer->errorText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(storage::indexFile(storage(), code))) << "the first opening made the index";
    EXPECT_TRUE(app->windowTitle().startsWith(viewer->book().title)) << app->windowTitle().toStdString();
    BookReader *reader = viewer->reader();
    PdfPageView *view = viewer->view();
    ASSERT_TRUE(test::waitUntil([&] { return view->keptPixels() > 0; }, 20s));
    ASSERT_EQ(QApplication::focusWidget(), view);

    // Two lines selected by keyboard from the top of page 1 and copied: the book's own first
    // lines. Shift+Left at the top selects nothing and asks for the page's text.
    QTest::keyClick(view, Qt::Key_Left, Qt::ShiftModifier);
    ASSERT_TRUE(test::waitUntil([&] { return !view->pageText().isEmpty(); }, 20s));
    EXPECT_FALSE(view->hasSelection());
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    {
        QBuffer source;
        source.setData(pdf);
        source.open(QIODevice::ReadOnly);
        QPdfDocument engine;
        engine.load(&source);
        const QStringList lines = engine.getAllText(0).text().split(u'\n');
        const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n');
        ASSERT_GE(lines.size(), 2);
        ASSERT_GE(copied.size(), 2) << QGuiApplication::clipboard()->text().toStdString();
        EXPECT_EQ(copied[0].trimmed(), lines[0].trimmed());
        EXPECT_EQ(copied[1].trimmed(), lines[1].trimmed());
    }
    // The selection is shown once the worker has measured it, as a drag's is.
    EXPECT_TRUE(test::waitUntil([&] { return showsSelection(view->viewport()->grab().toImage()); }, 20s));
    shot(QStringLiteral("viewer-keyboard-selection"));

    // Paging keys, in the real window, with the page field following.
    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
        int page;
    } keys[] = {
        {Qt::Key_PageDown, Qt::NoModifier, 1}, {Qt::Key_Space, Qt::NoModifier, 2},  {Qt::Key_Right, Qt::NoModifier, 3},
        {Qt::Key_Left, Qt::NoModifier, 2},     {Qt::Key_PageUp, Qt::NoModifier, 1}, {Qt::Key_End, Qt::NoModifier, 11},
        {Qt::Key_Home, Qt::NoModifier, 0},
    };
    for (const Key &k : keys) {
        SCOPED_TRACE(k.page);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(k.key), k.modifiers);
        EXPECT_TRUE(test::waitUntil([&] { return view->currentPage() == k.page; }, 10s)) << view->currentPage();
        EXPECT_EQ(reader->pageField()->text(), QString::number(k.page + 1));
    }

    // Search: Ctrl+F, the word, F3 on to the next hit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), reader->searchField());
    QTest::keyClicks(reader->searchField(), QStringLiteral("apel"));
    ASSERT_TRUE(test::waitUntil([&] { return !reader->isSearching() && reader->hitCount() == 4; }, 20s))
        << reader->hitCount();
    EXPECT_EQ(reader->searchStatus(), QStringLiteral("1 / 4"));
    QTest::keyClick(reader->searchField(), Qt::Key_F3);
    EXPECT_EQ(reader->searchStatus(), QStringLiteral("2 / 4"));
    EXPECT_TRUE(view->pageRect(3).intersects(view->viewport()->rect()));
    shot(QStringLiteral("viewer-search"));
    QTest::keyClick(reader->searchField(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), view);

    // The outline: F4 opens it, an entry takes the reader to its chapter.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    ASSERT_TRUE(test::waitUntil([&] { return reader->outlinePanel()->isVisible(); }, 10s));
    shot(QStringLiteral("viewer-outline"));
    QTreeView *outline = reader->outlinePanel();
    const QModelIndex third = outline->model()->index(2, 0);
    ASSERT_EQ(third.data().toString(), QStringLiteral("Bab 3"));
    outline->setCurrentIndex(third);
    QTest::keyClick(outline, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] { return view->pageRect(8).intersects(view->viewport()->rect()); }, 10s));

    // Night tint, remembered for the next opening.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_M, Qt::ControlModifier);
    ASSERT_EQ(view->tint(), PdfPageView::Tint::Night);
    shot(QStringLiteral("viewer-night"));

    // Back, and in again: the book opens on page 1 and offers the page where reading stopped.
    const int stoppedAt = view->currentPage();
    QTest::keyClick(view, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil(
        [&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid && !shelf()->isOpening(); }, 20s));
    EXPECT_EQ(app->windowTitle(), texts::windowTitle());
    viewer = openSecondBook();
    ASSERT_TRUE(viewer);
    ASSERT_EQ(viewer->bodyState(), BookViewerPage::Body::Reader) << viewer->errorText().toStdString();
    EXPECT_EQ(viewer->view()->currentPage(), 0);
    EXPECT_EQ(viewer->view()->tint(), PdfPageView::Tint::Night);
    ASSERT_TRUE(viewer->reader()->continueBar()->isVisible());
    EXPECT_TRUE(viewer->reader()->continueButton()->text().contains(QString::number(stoppedAt + 1)));
    shot(QStringLiteral("viewer-continue"));
    QTest::keyClick(viewer->view(), Qt::Key_M, Qt::ControlModifier);
    QTest::keyClick(viewer->view(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(viewer->view()->tint(), PdfPageView::Tint::Normal);
    QTest::keyClick(viewer->view(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil(
        [&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid && !shelf()->isOpening(); }, 20s));

    // A damaged book says so and offers to fetch it again; offline, that needs the network.
    {
        QFile file(storage::bookFile(storage(), code));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() / 2);
        const char byte = file.read(1).at(0);
        file.seek(file.size() / 2);
        file.write(QByteArray(1, char(byte ^ 0x20)));
    }
    viewer = openSecondBook();
    ASSERT_TRUE(viewer);
    // Wherever the damage lies, reading meets it on the way to the last page.
    if (viewer->bodyState() == BookViewerPage::Body::Reader)
        QTest::keyClick(viewer->view(), Qt::Key_End);
    ASSERT_TRUE(test::waitUntil([&] { return viewer->bodyState() == BookViewerPage::Body::Error; }, 20s));
    EXPECT_EQ(viewer->errorText(), texts::errorPrefix() + texts::bookDamaged());
    EXPECT_TRUE(viewer->downloadAgainButton()->isVisible());
    const QWidget *focused = QApplication::focusWidget();
    EXPECT_EQ(focused, viewer->downloadAgainButton())
        << (focused ? focused->metaObject()->className() + std::string(" ") + focused->objectName().toStdString()
                    : std::string("nothing"));
    shot(QStringLiteral("viewer-broken"));
}

TEST_F(EndToEnd, aBookReadOnlineShowsItsFirstPageInTheWebReader)
{
    startOnline();
    signInOnTheStartPage();

    click(QStringLiteral("nav a[href='/webapp/public/bookshelf']"));
    click(QStringLiteral("a[href='/webapp/public/reader/BK-0003/0']"));
    ASSERT_TRUE(readerShowsAPage()) << "the book's first page is not drawn";
    // The engine keeps what it fetched in memory only: the book leaves nothing in the clear.
    booksRead.append({QStringLiteral("BK-0003"), demo.servedBook(tokensUsed.last(), QStringLiteral("BK-0003"))});
    shot(QStringLiteral("browser-reading-online"));
}

TEST_F(EndToEnd, aLinkFromALaterStartOpensTheReaderOrSwitchesUsers)
{
    listenForLaterStarts();
    startOnline();
    signInOnTheStartPage();
    const QString firstToken = *token();

    // The same user: the book opens in the reader.
    QString secondLog = startAgainWith(QStringLiteral("kovalin://baca?content=BK-0002&token=") + firstToken);
    ASSERT_TRUE(test::waitUntil(
        [&] { return browser()->url().contains(QStringLiteral("/webapp/public/reader/BK-0002/0?key=")); }, 30s))
        << browser()->url().toStdString();
    ASSERT_TRUE(readerShowsAPage());
    EXPECT_EQ(*token(), firstToken);
    shot(QStringLiteral("browser-reader"));

    // Another user: the first user's books go, the link's token is stored, and the new user's
    // books (with one only they borrowed) arrive.
    const QString secondToken = login(QStringLiteral("1002"));
    demo.borrow(secondToken, QStringLiteral("BK-0004"));
    const QJsonValue firstKey = secrets().value(QStringLiteral("encrypt_key_BK-0001"));
    secondLog += startAgainWith(QStringLiteral("kovalin://baca?content=BK-0004&token=") + secondToken);
    ASSERT_TRUE(test::waitUntil([&] { return token() == secondToken; }, 30s));
    ASSERT_TRUE(
        test::waitUntil([&] { return browser()->url().contains(QStringLiteral("/web/public/reader/BK-0004/0")); }, 30s))
        << browser()->url().toStdString();
    const QStringList secondBooks{QStringLiteral("BK-0001"), QStringLiteral("BK-0002"), QStringLiteral("BK-0003"),
                                  QStringLiteral("BK-0004")};
    ASSERT_TRUE(test::waitUntil([&] { return synced(secondBooks); }, 60s)) << bookFiles().join(u',').toStdString();
    EXPECT_NE(secrets().value(QStringLiteral("encrypt_key_BK-0001")), firstKey) << "the first user's copy was kept";
    expectBooksAsServed(secondToken, secondBooks);
    ASSERT_TRUE(readerShowsAPage());
    shot(QStringLiteral("browser-switched-user"));
    expectNoSecretLogged({firstToken, secondToken}, secondLog);
}

TEST_F(EndToEnd, signingOutOnTheWebPageDeletesTheBooks)
{
    startOnline();
    signInOnTheStartPage();
    const QString userToken = *token();

    click(QStringLiteral("nav a[href='/webapp/public/logout']"));
    ASSERT_TRUE(test::waitUntil([&] { return !token() && bookFiles().isEmpty() && keyEntries().isEmpty(); }, 30s))
        << bookFiles().join(u',').toStdString() << " / " << keyEntries().join(u',').toStdString();
    shot(QStringLiteral("browser-signed-out"));
    expectNoSecretLogged({userToken});
}

TEST_F(EndToEnd, theSynchronisationShowsItselfAndAFailedOneOffersARetry)
{
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), login()));
    const auto setFaults = [&](const QByteArray &rules) {
        QByteArray answer;
        ASSERT_EQ(demo.request("POST", QStringLiteral("/demo/api/faults"), rules, {}, &answer), 200) << answer.data();
    };
    setFaults(R"([{"path": "/api25/public/api/borrow-list", "fault": {"kind": "status", "status": 500}}])");
    startOnline();
    SyncIndicator &indicator = app->syncIndicator();
    ASSERT_TRUE(test::waitUntil([&] { return indicator.showsFailure(); }, 30s));
    shot(QStringLiteral("sync-failed"));

    // The second book arrives slowly enough to be seen on its way.
    setFaults(R"([{"path": "/api25/public/api/get-content/", "times": 1, "fault": {"kind": "delay", "ms": 0}},
                  {"path": "/api25/public/api/get-content/", "times": 1,
                   "fault": {"kind": "drip", "bytes": 128, "ms": 50}}])");
    QTest::mouseClick(indicator.retryButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return indicator.text().contains(QStringLiteral("2 dari 3"))
                   && indicator.text().contains(QStringLiteral("%)"));
        },
        30s))
        << indicator.text().toStdString();
    shot(QStringLiteral("sync-under-way"));
    ASSERT_TRUE(test::waitUntil([&] { return synced(kFirstBooks) && indicator.isHidden(); }, 120s))
        << indicator.text().toStdString();
}

TEST_F(EndToEnd, aLibraryDownAtStartOffersTheOfflineShelf)
{
    const QString userToken = login();
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), userToken));
    BookSync manager(env.env());
    test::waitFor(manager.synchronise(), 60s);
    // The network works (the probe resolves) but nothing answers where the library was.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString gone = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    env->settings.webHost = parseHostSetting(QStringLiteral("web host"), gone);
    env->settings.readerHost = parseHostSetting(QStringLiteral("reader host"), gone);

    start();
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) != nullptr; }, 30s));
    shot(QStringLiteral("dialog-library-down"));
    clickButton(OverlayDialog::current(app), texts::openOfflineMode());
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; }, 30s));
    EXPECT_EQ(shelfCards(), 3);
}

TEST_F(EndToEnd, aPageThatCannotLoadOffersTheOfflineShelf)
{
    const QString userToken = login();
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), userToken));
    BookSync manager(env.env());
    test::waitFor(manager.synchronise(), 60s);
    startOnline();

    view()->load(QUrl(demo.origin() + QStringLiteral("/webapp/public/no-such-page")));
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(app) != nullptr; }, 30s));
    shot(QStringLiteral("dialog-load-error"));
    clickButton(OverlayDialog::current(app), texts::openOfflineMode());
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; }, 30s));
    EXPECT_EQ(shelfCards(), 3);
    shot(QStringLiteral("offline-shelf-after-load-error"));
}

// Reading aloud in the real window with the system's voice, run by the e2e_read_aloud test with
// the speech service in a temporary home: without a voice the reader says so; with one, the
// book's first page is spoken to its end, its text marked as it is spoken.
TEST_F(EndToEnd, theOfflineReaderReadsAloudWithTheSystemVoice)
{
    if (qEnvironmentVariable("KOVALIN_TEST_SPEECH") != QStringLiteral("1"))
        GTEST_SKIP() << "run by the e2e_read_aloud test, with the speech service in a temporary home";
    signedInWithBooksOffline();
    start();
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && shelf()->bodyState() == ShelfPage::Body::Grid; }, 30s));
    const auto openBook = [&]() -> BookViewerPage * {
        clickCard(kFirstBooks[0]);
        if (!test::waitUntil([&] { return qobject_cast<BookViewerPage *>(app->navigation().top()) != nullptr; }, 20s))
            return nullptr;
        auto *viewer = qobject_cast<BookViewerPage *>(app->navigation().top());
        if (!test::waitUntil([&] { return viewer->bodyState() == BookViewerPage::Body::Reader; }, 30s)
            || !test::waitUntil([&] { return hasInk(viewer->view()->viewport()->grab().toImage()); }, 20s))
            return nullptr;
        app->activateWindow();
        return viewer;
    };

    // No voice on this system: the reader says so, and the bar goes with a key.
    BookViewerPage *viewer = openBook();
    ASSERT_NE(viewer, nullptr);
    BookReader *reader = viewer->reader();
    QTest::keyClick(reader->view(), Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(test::waitUntil([&] { return reader->readAloudBar()->isVisible(); }, 10s));
    EXPECT_EQ(reader->readAloudStatus(), texts::readAloudUnavailable());
    shot(QStringLiteral("viewer-read-aloud-unavailable"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Enter presses a button as a click does, shown pressed for a moment.
    EXPECT_TRUE(test::waitUntil([&] { return reader->readAloudBar()->isHidden(); }, 10s));
    EXPECT_EQ(QApplication::focusWidget(), reader->view());
    QTest::keyClick(reader->view(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil([&] { return shelf() && !shelf()->isOpening(); }, 20s));

    // The system's voice: page 1 is read to its end.
    env->speech = std::make_shared<TextToSpeechEngine>(env.capture().log());
    viewer = openBook();
    ASSERT_NE(viewer, nullptr);
    reader = viewer->reader();
    QTest::keyClick(reader->view(), Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(test::waitUntil([&] { return !reader->view()->spokenBounds().isEmpty(); }, 30s))
        << reader->readAloudStatus().toStdString();
    EXPECT_EQ(reader->readAloudStatus(), texts::readAloudReading(1));
    shot(QStringLiteral("viewer-read-aloud"));
    ASSERT_TRUE(test::waitUntil([&] { return reader->readAloudStatus() == texts::readAloudEnded(); }, 60s))
        << reader->readAloudStatus().toStdString() << "\n"
        << env.capture().all().toStdString();
    EXPECT_EQ(env->speech->state(), SpeechEngine::State::Ready);
    EXPECT_TRUE(reader->view()->spokenBounds().isEmpty());
}
