#include "shell/my_app.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kovalin {

MyApp::MyApp(Environment &env, HostChannel &channel, QWidget *parent)
    : QMainWindow(parent), m_env(env), _deepLinkHandler(std::make_unique<DeepLinkHandler>(channel, *env.log))
{
    setWindowTitle(QStringLiteral("Kovalin Edu"));
    resize(1100, 760);

    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *title = new QLabel(QStringLiteral("Kovalin Edu"), page);
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
    setCentralWidget(page);
}

MyApp::~MyApp()
{
    _linkSubscription.cancel();
    _deepLinkHandler->dispose();
}

void MyApp::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    _initDeepLinkHandling();
    QTimer::singleShot(0, this, &MyApp::settled);
}

void MyApp::_initDeepLinkHandling()
{
    _linkSubscription = _deepLinkHandler->deepLinkStream().subscribe([this](const QUrl &) {
        // The link itself is never logged: it may carry a token.
        m_env.log->write("kovalin.links", QStringLiteral("Deep link received"));
    });
}

} // namespace kovalin
