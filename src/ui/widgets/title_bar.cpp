#include "ui/widgets/title_bar.h"

#include "ui/texts.h"
#include "ui/widgets/network_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

namespace kovalin {

TitleBar::TitleBar(const QString &title, bool withBack, QWidget *parent)
    : QWidget(parent), m_online(new QToolButton(this))
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(56);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    if (withBack) {
        auto *back = new QToolButton(this);
        back->setObjectName(QStringLiteral("backButton"));
        back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
        back->setAutoRaise(true);
        back->setToolTip(texts::backTooltip());
        connect(back, &QToolButton::clicked, this, &TitleBar::backClicked);
        layout->addWidget(back);
    }
    auto *label = new QLabel(title, this);
    // A book's title comes from the library: never markup that could style it or load an image.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("title"));
    QFont font = label->font();
    font.setPixelSize(20);
    label->setFont(font);
    layout->addWidget(label, 1);
    m_online->setObjectName(QStringLiteral("onlineButton"));
    m_online->setIcon(networkIcon(palette().color(QPalette::WindowText)));
    m_online->setIconSize(QSize(24, 24));
    m_online->setAutoRaise(true);
    m_online->setToolTip(texts::onlineTooltip());
    m_online->setAccessibleName(texts::onlineTooltip());
    connect(m_online, &QToolButton::clicked, this, &TitleBar::onlineClicked);
    layout->addWidget(m_online);
}

void TitleBar::addTrailing(QWidget *widget)
{
    layout()->addWidget(widget);
}

} // namespace kovalin
