// The browser with the real QtWebEngine against the demo library's web pages, under a
// virtual display: what the web application does reaches the client.
#include "core/store/book_sync.h"
#include "core/store/storage_layout.h"
#include "ui/browser/browser_screen.h"
#include "ui/browser/webengine_view.h"
#include "ui/shell/main_window.h"
#include "ui/widgets/overlay_dialog.h"

#include "demo_library.h"
#include "http_test_server.h"
#include "test_pdf.h"
#include "test_support.h"
#include "web_page_driver.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

using namespace kovalin;
using namespace std::chrono_literals;

namespace {

// The fixture gives each test its own demo library and its own client environment pointed at it,
// so tokens, downloaded books and log lines never carry over from one test to another.
struct RealBrowser : ::testing::Test {
    RealBrowser() : env(demo.origin()), views(env.folders().path(QStringLiteral("web")))
    {
        // This runs before any window exists, so every client made from the environment in a test
        // body already finds this connectivity object.
        env->connectivity = std::make_shared<Connectivity>(QStringLiteral("localhost"));
    }
    // The home page is looked up again on each call and the result is null while there is none, so
    // tests can poll through this helper and need not keep a pointer across page changes.
    BrowserScreen *browser(MainWindow &app)
    {
        HomeScreen *home = app.homePage();
        return home ? home->browser() : nullptr;
    }
    // The engine's widget is a descendant of the wrapper that webView() returns and is found by
    // its type. Null means that the screen, the wrapper or the engine's widget does not exist yet.
    QWebEngineView *view(MainWindow &app)
    {
        BrowserScreen *screen = browser(app);
        return screen && screen->webView() ? screen->webView()->findChild<QWebEngineView *>() : nullptr;
    }
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test carries on with the failure recorded. It is also used for an address that does
    // not exist, so it relies on loadAndWait returning true for a page served with an error
    // status.
    void open(MainWindow &app, const QString &path)
    {
        QWebEngineView *web = view(app);
        ASSERT_NE(web, nullptr);
        ASSERT_TRUE(test::loadAndWait(web, QUrl(demo.origin() + path), 30s)) << path.toStdString();
    }
    // The secret store is asked each time instead of keeping a copy, so a poll sees sign-in and
    // logout as they happen. An empty optional means that no token is stored.
    std::optional<QString> token() { return test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))); }

    // Declaration order is construction order here: the environment needs the demo's origin, and
    // the view factory and the link intake both need the environment. Reordering these members
    // would make an initialiser use an object that is not yet built.
    test::DemoLibrary demo;
    test::TestEnvironment env;
    WebEngineViewFactory views;
    LinkIntake links{env.capture().log()};
};

} // namespace

TEST_F(RealBrowser, signInBookshelfErrorPageAndLogoutDriveTheClient)
{
    MainWindow app(env.env(), links, views);
    app.resize(1000, 700);
    app.show();
    ASSERT_TRUE(test::waitUntil([&] { return view(app) != nullptr; }, 30s));
    // The wait above has shown that the browser exists, so this condition can use it without a
    // null check. The address alone is not enough, because it can be set while the page is still
    // loading.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return browser(app)->url().contains(QStringLiteral("/webapp/public/")) && browser(app)->progress() >= 1.0;
        },
        30s));

    // Sign in on the web page: the token is stored and the books are synchronised.
    open(app, QStringLiteral("/webapp/public/login"));
    // The script is only queued by this call and its result is not used, so the waits below are
    // what show that the click had its effect.
    view(app)->page()->runJavaScript(QStringLiteral("document.getElementById('sign-in').click()"));
    // A signed token has three parts joined by two dots, as in header.payload.signature. A missing
    // token becomes an empty string with no dots, so the wait simply goes on.
    ASSERT_TRUE(test::waitUntil([&] { return token().value_or(QString()).count(u'.') == 2; }, 30s));
    // A second BookSync over the same environment reads what the client has downloaded, so the
    // check does not depend on the window's own objects.
    BookSync reader(env.env());
    ASSERT_TRUE(test::waitUntil([&] { return test::waitFor(reader.downloadedBooks()).size() == 3; }, 60s));
    // The variable may share its name with the namespace, because a name in front of :: is looked
    // up only among namespaces and types.
    const QString storage = storage::directoryPath(env->paths);
    EXPECT_EQ(QDir(storage).entryList({QStringLiteral("*.enc")}, QDir::Files).size(), 3);

    // The bookshelf comes back with the books on the device.
    open(app, QStringLiteral("/webapp/public/bookshelf"));
    // The commas between the identifiers are percent-encoded as %2C, so the three books travel as
    // one query value. The order of the identifiers is part of the check.
    ASSERT_TRUE(test::waitUntil(
        [&] { return browser(app)->url().contains(QStringLiteral("downloaded_books=BK-0001%2CBK-0002%2CBK-0003")); },
        30s))
        << browser(app)->url().toStdString();

    // A page that does not exist opens the load-error dialog.
    open(app, QStringLiteral("/webapp/public/no-such-page"));
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(&app) != nullptr; }, 30s));
    // The wait below relies on this dialog no longer being the current one once choose has
    // returned. If it still were, the wait would pass before the retry had failed.
    OverlayDialog::current(&app)->choose(OverlayDialog::Answer::Retry);
    // The retry probes, then loads the address again, which fails again. Only then may the test
    // load another page: the retry's load, coming later, would replace it.
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(&app) != nullptr; }, 30s));

    // Logout forgets the token and deletes the books.
    open(app, QStringLiteral("/webapp/public/logout"));
    // The token and the files are polled together because one may be gone before the other. The
    // wait ends at the first moment when both are.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !token() && QDir(storage).entryList({QStringLiteral("*.enc")}, QDir::Files).isEmpty(); }, 30s));
    // A token whose first part is encoded JSON begins with "ey", since that is how an opening
    // brace and quote look in base64. Finding it after "token=" would mean that an address was
    // logged with its token.
    EXPECT_FALSE(env.capture().all().contains(QStringLiteral("token=ey")));
}

namespace {

// Stands in for the operating system's handler of an address scheme.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Addresses are kept in order of arrival, so an empty list shows that nothing was handed to
    // the desktop for the scheme.
    QList<QUrl> seen;
public Q_SLOTS:
    // QDesktopServices calls its handler by name through the meta-object system. That is why this
    // must be a slot, why the class carries Q_OBJECT and why the moc file is included at the end.
    void open(const QUrl &url) { seen << url; }
};

// A server that answers every connection with a reset once the request arrived.
class ResettingServer : public QTcpServer {
public:
    ResettingServer()
    {
        // No port is given, so the system picks a free one and the test reads it from
        // serverPort().
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Waiting for the first bytes makes the failure happen after the connection was
                // accepted, which sets this case apart from a refused one.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // A zero linger turns the close into a reset.
                    const linger reset{1, 0};
                    // The option has to be set while the descriptor is still open, so it comes
                    // before abort().
                    setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    socket->abort();
                    // The handler runs inside a signal of this very socket, so deletion is put off
                    // until control is back in the event loop.
                    socket->deleteLater();
                });
            }
        });
    }
};

// A TLS server whose certificate nobody vouches for; it counts the handshakes begun and the
// requests that got through.
class UntrustedTlsServer : public QTcpServer {
public:
    // The certificate is made anew in memory and signed with its own key, so no authority stands
    // behind it. The server starts to listen only at the end, when both certificate and key are
    // ready for the first connection.
    UntrustedTlsServer()
    {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // The validity runs from a minute ago to an hour ahead. The certificate is therefore
        // within its dates during the test, and a refusal is not due to expiry.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                                   -1, 0);
        // Using the subject as the issuer as well is what makes the certificate self-signed.
        X509_set_issuer_name(cert, name);
        // The signature covers the fields set above, so a change to any of them has to come before
        // this call.
        X509_sign(cert, key, EVP_sha256());
        // Runs a PEM writer against a memory buffer and returns the text. The data pointer belongs
        // to the BIO, so the bytes are copied into the QByteArray before the BIO is freed.
        const auto pem = [](const std::function<void(BIO *)> &write) {
            BIO *bio = BIO_new(BIO_s_mem());
            write(bio);
            char *data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            QByteArray text(data, int(size));
            BIO_free(bio);
            return text;
        };
        m_certificate = QSslCertificate(pem([cert](BIO *bio) { PEM_write_bio_X509(bio, cert); }));
        // The null cipher leaves the key text unencrypted, so no passphrase is needed. QSslKey has
        // to be told that it is an elliptic-curve key.
        m_key =
            QSslKey(pem([key](BIO *bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); }),
                    QSsl::Ec);
        // Qt has parsed its own objects from the PEM text by now, so the OpenSSL ones can go.
        X509_free(cert);
        EVP_PKEY_free(key);
        listen(QHostAddress::LocalHost);
    }
    // Counted as encryption is started, so a client that breaks off at the certificate is counted
    // too.
    int handshakes = 0;
    // Counts arrivals of decrypted data and not whole requests: one request that comes in two
    // pieces would count twice. The test only needs to know whether it stays at zero.
    int requests = 0;

protected:
    // Overriding this takes over the raw descriptor, so the usual queue of pending connections is
    // not used. Each socket is a child of the server and lives until the server goes.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // An encrypted socket announces readable data only after decrypting it, so this runs only
        // for a client that has gone on past the handshake.
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().isEmpty()) {
                ++requests;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            }
        });
        ++handshakes;
        // Certificate and key must already be set here, because the server presents them during
        // the handshake.
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// A browser screen of its own in a window, at any address.
struct Screen {
    Screen(Environment &env, WebViewFactory &views, const QString &url)
    {
        window.resize(1000, 700);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        browser = new BrowserScreen(env, views, url, &window);
        // Addresses meant for an outside program are collected in the list instead of being
        // opened. The callback holds a pointer to this Screen, so the object must stay where it
        // was built.
        browser->setExternalOpener([this](const QUrl &opened) { external << opened; });
        layout->addWidget(browser);
        window.show();
    }
    QWebEngineView *view() const
    {
        return browser->webView() ? browser->webView()->findChild<QWebEngineView *>() : nullptr;
    }
    OverlayDialog *dialog() { return OverlayDialog::current(&window); }
    // The dialog is recognised by the exact text of one of its labels, so another dialog on the
    // screen does not count. With no dialog the answer is false, which lets tests poll it.
    bool asksAboutTheConnection()
    {
        OverlayDialog *shown = dialog();
        if (!shown)
            return false;
        const QList<QLabel *> labels = shown->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
                           [](QLabel *label) { return label->text() == QStringLiteral("Koneksi Bermasalah"); });
    }
    // The engine delivers the text later through a callback, so the event loop has to run until it
    // arrives. An empty result can mean an empty page or no answer within 30 seconds.
    QString pageText()
    {
        std::optional<QString> text;
        view()->page()->toPlainText([&](const QString &plain) { text = plain; });
        test::waitUntil([&] { return text.has_value(); }, 30s);
        return text.value_or(QString());
    }
    // Clicks like a user, at a point of the page.
    void click(QPoint at)
    {
        ASSERT_TRUE(test::pointerReaches(view(), at, 30s));
        // The engine takes its input through the focus proxy, a child widget, so a click sent to
        // the view itself would not reach the page.
        QTest::mouseClick(view()->focusProxy(), Qt::LeftButton, {}, at);
    }

    QWidget window;
    // Owned by the window as its child, so it is never deleted here.
    BrowserScreen *browser;
    QList<QUrl> external;
};

// Compares the whole target including the query, so "/webapp/public/" and
// "/webapp/public/?token=THIRD" are counted apart.
int requestsFor(test::HttpTestServer &server, const std::string &target)
{
    const auto received = server.received();
    return int(std::count_if(received.begin(), received.end(),
                             [&](const test::HttpTestServer::Received &r) { return r.target == target; }));
}

// A one-page PDF filled with pure red.
std::string redPdf()
{
    // Sets the fill colour to red, then fills a 300 by 300 rectangle, which is exactly the page's
    // media box. No white margin is left inside the page.
    const std::string content = "1 0 0 rg 0 0 300 300 re f";
    // An object's number is its position plus one, so "4 0 R" in the page refers to the last
    // string. Inserting or moving an entry means changing the references as well.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, because the cross-reference table
        // needs the byte where it starts. The header is 9 bytes long, so the first object gets
        // offset 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table has one entry more than there are objects, since number 0 is the head of the free
    // list: four objects give "0 5".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter, a space and the newline. Offset 9 becomes "0000000009 00000 n ".
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Looks at what the widget actually paints, since a finished load does not show that the viewer
// has drawn the PDF.
bool showsRed(QWidget *view)
{
    const QImage image = view->grab().toImage();
    // Testing every fourth pixel both ways is quicker and still finds any red patch of at least 4
    // by 4 pixels.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            // The limits leave room for slight colour changes in drawing: (255, 0, 0) passes,
            // while white fails on green and blue.
            if (c.red() > 230 && c.green() < 30 && c.blue() < 30)
                return true;
        }
    return false;
}

} // namespace

TEST_F(RealBrowser, aLibraryThatCannotBeReachedOpensTheLoadErrorDialogNotTheEnginesPage)
{
    // Listening and closing again yields a port on which nothing answers, so connecting to it is
    // refused. The number must be read before close(), after which the server no longer reports
    // it.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusedPort = closed.serverPort();
    closed.close();
    ResettingServer resetting;
    UntrustedTlsServer untrusted;
    ASSERT_TRUE(resetting.isListening() && untrusted.isListening());

    struct Case {
        const char *name;
        QString url;
    } cases[] = {
        {"refused", QStringLiteral("http://127.0.0.1:%1/webapp/public/").arg(refusedPort)},
        {"reset", QStringLiteral("http://127.0.0.1:%1/webapp/public/").arg(resetting.serverPort())},
        {"untrusted certificate", QStringLiteral("https://127.0.0.1:%1/webapp/public/").arg(untrusted.serverPort())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own screen and destroys it at the end of the pass, so a dialog left
        // by one case cannot satisfy the next.
        Screen screen(env.env(), views, c.url);
        ASSERT_TRUE(test::waitUntil([&] { return screen.asksAboutTheConnection(); }, 60s));
        ASSERT_NE(screen.view(), nullptr);
        const QString shown = screen.pageText();
        // The engine's built-in error page carries codes such as ERR_CONNECTION_REFUSED and says
        // that the site can't be reached. Neither may be left behind the dialog.
        EXPECT_FALSE(shown.contains(QStringLiteral("ERR_"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("reached"))) << shown.toStdString();
    }
    // Without a handshake the next check would hold even if the client had never contacted the
    // server.
    EXPECT_GE(untrusted.handshakes, 1);
    EXPECT_EQ(untrusted.requests, 0) << "the certificate was accepted";
}

TEST_F(RealBrowser, retryAfterAnHttpErrorRequestsTheAddressAgain)
{
    test::HttpTestServer server;
    server.server().Get("/webapp/public/missing", [](const httplib::Request &, httplib::Response &response) {
        response.status = 404;
        response.set_content("<h1>missing</h1>", "text/html");
    });
    server.start();
    Screen screen(env.env(), views, server.origin() + QStringLiteral("/webapp/public/missing"));
    ASSERT_TRUE(test::waitUntil([&] { return screen.asksAboutTheConnection(); }, 60s));
    // Exactly one request shows that the dialog came from the first failure, with no silent second
    // attempt before it.
    EXPECT_EQ(requestsFor(server, "/webapp/public/missing"), 1);
    screen.dialog()->choose(OverlayDialog::Answer::Retry);
    // The second request is awaited before the dialog, so the dialog checked next is the one that
    // follows the retry.
    ASSERT_TRUE(test::waitUntil([&] { return requestsFor(server, "/webapp/public/missing") == 2; }, 60s));
    ASSERT_TRUE(test::waitUntil([&] { return screen.asksAboutTheConnection(); }, 60s))
        << "the address fails again and says so";
}

TEST_F(RealBrowser, theReaderShowsAnEmbeddedPdfAndBackLeavesAPdfPage)
{
    test::HttpTestServer server;
    const std::string pdf = redPdf();
    server.server().Get("/book.pdf", [&pdf](const httplib::Request &, httplib::Response &response) {
        response.set_content(pdf, "application/pdf");
    });
    server.server().Get("/reader", [](const httplib::Request &, httplib::Response &response) {
        // The frame has no margin or border and sits at the top left, well inside the 1000 by 700
        // window, so the PDF is in the part that is grabbed.
        response.set_content("<body style='margin:0'><iframe src='/book.pdf' style='width:900px;height:600px;border:0'>"
                             "</iframe></body>",
                             "text/html");
    });
    server.start();
    MainWindow app(env.env(), links, views);
    app.resize(1000, 700);
    app.show();
    app.activateWindow();
    // Alt+Left is a shortcut of the active window.
    ASSERT_TRUE(test::waitUntil([&] { return app.isActiveWindow(); }, 30s));
    ASSERT_TRUE(test::waitUntil([&] { return view(app) != nullptr; }, 30s));
    const auto load = [&](const QString &path) {
        return test::loadAndWait(view(app), QUrl(server.origin() + path), 60s);
    };
    ASSERT_TRUE(load(QStringLiteral("/reader")));
    ASSERT_TRUE(test::waitUntil([&] { return showsRed(view(app)); }, 60s)) << "the PDF is not drawn";

    // The PDF as the page itself: Alt+Left and a back request both return to the reader.
    for (const char *how : {"Alt+Left", "back request"}) {
        SCOPED_TRACE(how);
        // The page is the reader at the start of each pass, from the load above or from the
        // previous pass going back. The PDF is therefore always one step after it in the history.
        ASSERT_TRUE(load(QStringLiteral("/book.pdf")));
        ASSERT_TRUE(test::waitUntil([&] { return showsRed(view(app)); }, 60s));
        ASSERT_TRUE(browser(app)->url().endsWith(QStringLiteral("/book.pdf")));
        // The conversion makes this a comparison of text; comparing the two character pointers
        // directly would compare addresses.
        if (QByteArray(how) == "Alt+Left")
            QTest::keyClick(view(app)->focusProxy(), Qt::Key_Left, Qt::AltModifier);
        else
            browser(app)->requestBack();
        ASSERT_TRUE(test::waitUntil([&] { return browser(app)->url().endsWith(QStringLiteral("/reader")); }, 60s))
            << browser(app)->url().toStdString();
    }
    // Both ways back were used up by the page history, so neither reached the point of asking
    // about leaving.
    EXPECT_EQ(OverlayDialog::current(&app), nullptr) << "no exit question";
}

TEST_F(RealBrowser, framesAndPopupsOfAnyOriginNeverDriveTheClient)
{
    test::HttpTestServer library;
    test::HttpTestServer stranger;
    // Both servers start before the pages are described, because the pages contain the servers'
    // full addresses. The ports differ, which makes them two origins to the engine.
    library.start();
    stranger.start();
    const std::string libraryOrigin = library.origin().toStdString();
    const std::string strangerOrigin = stranger.origin().toStdString();
    // Every address the frames reach: the library's own pages, navigated to from inside a frame.
    const std::string frames = "<iframe src='/webapp/public/?token=OTHER'></iframe>"
                               "<iframe src='/webapp/public/logout'></iframe>"
                               "<iframe src='/webapp/public/bookshelf'></iframe>";
    library.server().Get("/webapp/public/frames", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(
            "<body style='margin:0'>"
            "<script>window.open('/webapp/public/?token=POPUP'); window.open('"
                + strangerOrigin
                + "/popup');</script>"
                  "<a href='kovalin-unknown:open' style='position:absolute;left:0;top:0;width:300px;height:100px;"
                  "display:block;background:#ccc'>open</a>"
                  "<button onclick=\"window.open('"
                + strangerOrigin
                + "/clicked')\" style='position:absolute;left:0;top:120px;width:300px;height:100px'>go</button>"
                  "<div style='position:absolute;top:240px'>"
                + frames + "<iframe src='" + strangerOrigin + "/third'></iframe></div></body>",
            "text/html");
    });
    // The server tries its handlers in order of registration, so this catch-all has to come after
    // the page with the frames or it would answer for that page too.
    library.server().Get(R"(/webapp/public/.*)", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("<p>page</p>", "text/html");
    });
    // The other site's page repeats the trick one level deeper: it frames the library's pages
    // inside itself and also tries to open the logout page as a window.
    stranger.server().Get("/third", [&](const httplib::Request &, httplib::Response &response) {
        std::string page;
        for (const char *path : {"/webapp/public/?token=THIRD", "/webapp/public/logout", "/webapp/public/bookshelf"})
            page += "<iframe src='" + libraryOrigin + path + "'></iframe>";
        response.set_content(page + "<script>window.open('" + libraryOrigin + "/webapp/public/logout')</script>",
                             "text/html");
    });
    // Set before the screen is made, so the client regards this server as its library. Only then
    // do the framed addresses look like ones it would act on.
    env->settings.webHost = parseHostSetting(QStringLiteral("web-host"), library.origin());
    env->settings.readerHost = env->settings.webHost;
    // A known token makes both effects visible: a framed sign-in would replace "mine" and a framed
    // logout would remove it.
    test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("mine")));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("kovalin-unknown"), &catcher, "open");

    const QString start = library.origin() + QStringLiteral("/webapp/public/frames");
    Screen screen(env.env(), views, start);
    // Logout and bookshelf are each expected twice, once from the page's own frames and once from
    // the frame of the other site. The two token addresses appear in one frame each. Once these
    // counts are reached, every framed library page has been requested.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return requestsFor(library, "/webapp/public/?token=THIRD") == 1
                   && requestsFor(library, "/webapp/public/logout") == 2
                   && requestsFor(library, "/webapp/public/bookshelf") == 2
                   && requestsFor(library, "/webapp/public/?token=OTHER") == 1;
        },
        60s));
    // The clicks below aim at fixed points, so the page should have finished loading first.
    ASSERT_TRUE(test::waitUntil([&] { return screen.browser->progress() >= 1.0; }, 60s));

    // A user's click on an unknown scheme, then on a window for another site: only the window
    // opens, and outside.
    screen.click({150, 50});
    screen.click({150, 170});
    ASSERT_TRUE(test::waitUntil([&] { return !screen.external.isEmpty(); }, 60s));
    // The whole list is compared, so a window opened by a script without a click would show up as
    // an extra entry.
    EXPECT_EQ(screen.external, QList<QUrl>{QUrl(stranger.origin() + QStringLiteral("/clicked"))});
    EXPECT_TRUE(catcher.seen.isEmpty());
    // The handler is withdrawn while the catcher still exists, since it is a local object of this
    // test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("kovalin-unknown"));

    EXPECT_EQ(test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))), QStringLiteral("mine"));
    // Six library addresses load inside frames, yet the log may hold only one such line, the one
    // for the start page.
    EXPECT_EQ(env.capture().count(QStringLiteral("handle url: http")), 1) << env.capture().all().toStdString();
    EXPECT_EQ(screen.browser->url(), start);
    EXPECT_EQ(requestsFor(library, "/webapp/public/?token=POPUP"), 0);
    EXPECT_EQ(requestsFor(stranger, "/popup"), 0);
    EXPECT_EQ(requestsFor(stranger, "/clicked"), 0);
    EXPECT_EQ(requestsFor(library, "/webapp/public/frames"), 1) << "the page was reloaded or replaced";
    // Still two after the clicks: a third request would mean that the other site's window for
    // logout had been opened.
    EXPECT_EQ(requestsFor(library, "/webapp/public/logout"), 2);
}

namespace {

// The library's own pages on one origin, another site on a second: an advert whose script sends
// the whole window somewhere, and a book whose every page links somewhere. Both serve before the
// client is made for the first.
struct TwoSites {
    // The handlers ask for the other server's origin only when a request comes in, so they can be
    // registered before either server has started.
    TwoSites()
    {
        // Local to the constructor, so the handlers capture it by value; they run long after the
        // constructor has returned.
        const auto html = [](httplib::Response &response, const QString &body) {
            response.set_content(body.toStdString(), "text/html; charset=utf-8");
        };
        // The parameter arrives decoded and is encoded again, so that its own "?" and "=" stay
        // inside one value: "?token=THEIRS" becomes "%3Ftoken%3DTHEIRS". Both placeholders are
        // filled in a single arg call, which never rereads inserted text, so a "%2F" in it is not
        // taken for "%2".
        library.server().Get("/webapp/public/with-advert", [this, html](const auto &request, auto &response) {
            html(response, QStringLiteral("<p>Katalog</p><iframe src='%1/advert?to=%2'></iframe>")
                               .arg(elsewhere.origin(), QString::fromLatin1(QUrl::toPercentEncoding(
                                                            QString::fromStdString(request.get_param_value("to"))))));
        });
        library.server().Get("/webapp/public/with-book", [this, html](const auto &request, auto &response) {
            html(response, QStringLiteral("<iframe style='position:fixed;inset:0;width:100%;height:100%;border:0' "
                                          "src='%1/book.pdf?to=%2'></iframe>")
                               .arg(elsewhere.origin(), QString::fromLatin1(QUrl::toPercentEncoding(
                                                            QString::fromStdString(request.get_param_value("to"))))));
        });
        library.server().Get("/webapp/public/account", [html](const auto &, auto &response) {
            html(response, QStringLiteral("<a id='out' href='/webapp/public/logout'>Keluar</a>"
                                          "<a id='in' href='/webapp/public/sign-in'>Masuk</a>"));
        });
        // The library's own sign-in: its link answers with a redirect to an address carrying a new
        // token, which the client is expected to store.
        library.server().Get("/webapp/public/sign-in", [](const auto &, auto &response) {
            response.set_redirect("/webapp/public/home?token=OWN");
        });
        // Registered last of the library's pages, so it answers only for those not named above,
        // such as home and logout.
        library.server().Get(R"(/webapp/public/.*)", [html](const auto &, auto &response) {
            html(response, QStringLiteral("<p>Beranda</p>"));
        });
        // The script moves the top window and not its own frame, after 100 milliseconds and
        // without any click.
        elsewhere.server().Get("/advert", [html](const auto &request, auto &response) {
            html(response,
                 QStringLiteral("<p>Iklan</p><script>setTimeout(() => { top.location = '%1'; }, 100)</script>")
                     .arg(QString::fromStdString(request.get_param_value("to"))));
        });
        // The book is built for each request, so its link leads wherever the query says.
        elsewhere.server().Get("/book.pdf", [](const auto &request, auto &response) {
            const QByteArray book = test::pdf({test::PdfPage{"0 0 595 842", {QStringLiteral("Tautan")}, false, 0}}, {},
                                              QByteArray::fromStdString(request.get_param_value("to")));
            response.set_content(book.toStdString(), "application/pdf");
        });
        library.start();
        elsewhere.start();
    }
    test::HttpTestServer library;
    test::HttpTestServer elsewhere;
};

// Starts every test from a signed-in client with one book, so that a wrongly followed logout or
// change of user leaves a trace in the store or on the disk.
struct HostileFrames : ::testing::Test {
    HostileFrames() : env(sites.library.origin()), views(env.folders().path(QStringLiteral("web")))
    {
        env->connectivity = std::make_shared<Connectivity>(QStringLiteral("localhost"));
        // A signed-in user with a book on the device.
        test::waitFor(env->secretStore->write(QStringLiteral("auth_token"), QStringLiteral("MINE")));
        test::waitFor(env->secretStore->write(storage::keyEntry(QStringLiteral("BK-1")), QStringLiteral("key")));
        bookFile = storage::bookFile(storage::ensureDirectory(env->paths), QStringLiteral("BK-1"));
        QFile book(bookFile);
        // A constructor cannot use the fatal assertions, so this one only records a failure. The
        // file is closed when the local object goes, before any screen is made.
        EXPECT_TRUE(book.open(QIODevice::WriteOnly) && book.write("book") == 4);
    }
    // Needs show() to have been called, since the screen pointer is null until then.
    QWebEngineView *view() const
    {
        return screen->webView() ? screen->webView()->findChild<QWebEngineView *>() : nullptr;
    }
    QString page() const { return view() ? view()->url().toString() : QString(); }
    std::optional<QString> token() { return test::waitFor(env->secretStore->read(QStringLiteral("auth_token"))); }
    // Both parts must hold: a change of user shows in the token, a logout in the token and the
    // missing file.
    bool signedInWithTheBook() { return token() == QStringLiteral("MINE") && QFileInfo::exists(bookFile); }
    void show(const QString &path)
    {
        // The new screen is built before the assignment destroys the old one, so the two exist
        // together for a moment.
        screen = std::make_unique<BrowserScreen>(env.env(), views, library.origin() + path);
        screen->resize(900, 700);
        screen->show();
        ASSERT_TRUE(test::waitUntil([&] { return view() && page().contains(path); }, 30s)) << page().toStdString();
    }
    // Counts over the whole log since the test began, so a caller interested in one action
    // compares with a count taken before it.
    int refusals() { return env.capture().count(QStringLiteral("Refused a navigation that ")); }
    // Clicks the page's link by its script, once the page has it: the page itself follows it.
    void follow(const QString &id)
    {
        // The script clicks only if the element exists and reports whether it did. Polling
        // therefore repeats harmlessly until the link is there, and the wait ends with the click
        // that succeeded.
        const QString script = QStringLiteral("(() => { const a = document.getElementById('%1');"
                                              " if (a) a.click(); return !!a; })()")
                                   .arg(id);
        ASSERT_TRUE(test::waitUntil([&] { return test::evaluate(view(), script, 5s).value_or(false).toBool(); }, 30s));
    }

    // Must stay ahead of the two references and the environment: the references bind to its
    // members, and the environment takes its origin.
    TwoSites sites;
    test::HttpTestServer &library = sites.library;
    test::HttpTestServer &elsewhere = sites.elsewhere;
    test::TestEnvironment env;
    WebEngineViewFactory views;
    std::unique_ptr<BrowserScreen> screen;
    QString bookFile;
};

} // namespace

TEST_F(HostileFrames, anotherSitesFrameOrABooksLinkCannotSignOutOrSwitchUsers)
{
    // One address would end the user's session, the other would replace its token "MINE" with
    // "THEIRS".
    const QString targets[] = {library.origin() + QStringLiteral("/webapp/public/logout"),
                               library.origin() + QStringLiteral("/webapp/public/home?token=THEIRS")};
    for (const QString &target : targets) {
        const QString to = QString::fromLatin1(QUrl::toPercentEncoding(target));
        SCOPED_TRACE(target.toStdString());
        {
            SCOPED_TRACE("an advert's frame sets top.location without a click");
            show(QStringLiteral("/webapp/public/with-advert?to=") + to);
            const int before = refusals();
            ASSERT_TRUE(test::waitUntil([&] { return refusals() > before; }, 30s)) << env.capture().all().toStdString();
            // A refusal in the log does not prove that the page stayed, so a navigation that went
            // ahead all the same gets time to show.
            test::spinFor(300ms);
            EXPECT_TRUE(page().contains(QStringLiteral("/with-advert"))) << "the page stays: " << page().toStdString();
            EXPECT_TRUE(signedInWithTheBook());
        }
        for (const bool framed : {false, true}) {
            // The book alone in the window (another site's address the page went to), or in a
            // frame of the library's own page.
            const QString path = framed ? library.origin() + QStringLiteral("/webapp/public/with-book?to=") + to
                                        : elsewhere.origin() + QStringLiteral("/book.pdf?to=") + to;
            SCOPED_TRACE(("a link in a book shown by the engine's PDF viewer, at " + path).toStdString());
            show(QStringLiteral("/webapp/public/"));
            // Loads through the engine's view directly, so the address does not come from the
            // client's own start page or from a link.
            view()->load(QUrl(path));
            // The query is cut off for the comparison: "/book.pdf?to=..." is matched as
            // "/book.pdf", so the encoding of the target does not matter.
            ASSERT_TRUE(test::waitUntil([&] { return page().startsWith(path.left(path.indexOf(u'?'))); }, 30s));
            // The viewer draws the book a while after the load; until then a click meets no link.
            // A click a moment, not a flood of them, which would hold the viewer up.
            const int before = refusals();
            QWidget *surface = view()->focusProxy();
            // On a surface of 900 by 700 this is the point (675, 350).
            const QPoint onThePage(surface->width() * 3 / 4, surface->height() / 2);
            // Leaving the page ends the clicking too, so a navigation that was let through fails
            // the checks below without using up all the clicks.
            const auto followedOrRefused = [&] {
                return refusals() > before || !page().startsWith(path.left(path.indexOf(u'?')));
            };
            // At most 120 clicks with up to half a second after each, so about a minute before the
            // test gives up.
            for (int click = 0; click < 120 && !followedOrRefused(); ++click) {
                QTest::mouseMove(surface, onThePage);
                QTest::mouseClick(surface, Qt::LeftButton, {}, onThePage);
                test::waitUntil(followedOrRefused, 500ms);
            }
            // Fails both when no click ever met the link and when the link was followed without a
            // refusal.
            EXPECT_GT(refusals(), before);
            test::spinFor(300ms);
            EXPECT_TRUE(page().startsWith(path.left(path.indexOf(u'?')))) << "the page stays: " << page().toStdString();
            EXPECT_TRUE(signedInWithTheBook());
        }
    }
    // The refusals name the address without its token.
    const QStringList refused = env.capture().lines().filter(QStringLiteral("Refused a navigation that "));
    // The word occurs only in the token of the second target, so finding it would mean that a
    // refusal was logged with the query intact.
    EXPECT_FALSE(refused.join(u'\n').contains(QStringLiteral("THEIRS"))) << refused.join(u'\n').toStdString();
}

TEST_F(HostileFrames, theLibrarysOwnLinksAndSignInStillDriveTheClient)
{
    show(QStringLiteral("/webapp/public/account"));
    // The link leads to the sign-in address, which redirects to home with the token OWN. The wait
    // below needs both the stored token and the new page, as either may come first.
    follow(QStringLiteral("in"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return token() == QStringLiteral("OWN") && page().contains(QStringLiteral("/webapp/public/home")); },
        30s))
        << page().toStdString();

    // A fresh screen is needed because the sign-in ended on the home page, which has no links.
    show(QStringLiteral("/webapp/public/account"));
    follow(QStringLiteral("out"));
    ASSERT_TRUE(test::waitUntil([&] { return !token() && !QFileInfo::exists(bookFile); }, 30s));
    // The log covers the whole test, so zero means that neither the redirect after sign-in nor the
    // logout link was refused at any point.
    EXPECT_EQ(refusals(), 0);
}

#include "browser_webengine_test.moc"
