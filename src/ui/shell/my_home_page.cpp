#include "shell/my_home_page.h"

#include "async/task_runner.h"
#include "links/link_addresses.h"

#include <QLabel>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace kovalin {

namespace {

// The address for showing: a token in it never reaches the screen.
QString shown(const QString &address)
{
    const qsizetype query = address.indexOf(u'?');
    if (query < 0)
        return address;
    QueryMap map = QueryMap::parse(address.mid(query + 1));
    QStringList pieces;
    for (const auto &[name, value] : map.entries())
        pieces << name + u'=' + (name.contains(QLatin1String("token")) ? QStringLiteral("***") : value);
    return address.left(query + 1) + pieces.join(u'&');
}

} // namespace

MyHomePage::MyHomePage(Environment &env, std::optional<QString> initialUrl, QWidget *parent)
    : Page(parent), m_env(env), m_initialUrl(std::move(initialUrl))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _initializeUrl();
}

void MyHomePage::updateInitialUrl(const std::optional<QString> &initialUrl)
{
    if (initialUrl == m_initialUrl)
        return;
    m_initialUrl = initialUrl;
    _initializeUrl();
}

void MyHomePage::_initializeUrl()
{
    const QString web = m_env.settings.webHost.origin;
    m_url = m_initialUrl ? rebuildStartAddress(*m_initialUrl, web) : defaultStartAddress(web);
    redraw();
    startDetached(probe(QPointer<MyHomePage>(this), m_env.connectivity), *m_env.log, QStringLiteral("the home screen's probe"));
}

QCoro::Task<> MyHomePage::probe(QPointer<MyHomePage> page, std::shared_ptr<Connectivity> connectivity)
{
    const bool online = co_await connectivity->checkInternetConnection();
    // Each probe applies its own answer: the one that completes last stands.
    if (!page)
        co_return;
    page->_isOnline = online;
    page->redraw();
}

void MyHomePage::redraw()
{
    if (_isOnline) {
        auto *browser = dynamic_cast<BrowserStandIn *>(m_content);
        if (!browser) {
            delete m_content;
            browser = new BrowserStandIn(this);
            m_content = browser;
            layout()->addWidget(browser);
        }
        browser->load(m_url);
    } else if (!dynamic_cast<ShelfStandIn *>(m_content)) {
        delete m_content;
        m_content = new ShelfStandIn(this);
        layout()->addWidget(m_content);
    }
    Q_EMIT redrawn();
}

BrowserStandIn::BrowserStandIn(QWidget *parent) : QWidget(parent), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("browser"));
    auto *layout = new QVBoxLayout(this);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_label);
}

void BrowserStandIn::load(const QString &url)
{
    m_url = url;
    m_label->setText(QStringLiteral("Online mode\n\n%1").arg(shown(url)));
}

ShelfStandIn::ShelfStandIn(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shelf"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Buku Pinjaman\n\nOffline mode"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace kovalin
