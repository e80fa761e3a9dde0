#include "ui/widgets/title_bar.h"

#include "ui/texts.h"
#include "ui/widgets/network_icon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace kovalin {

namespace {

// A title that takes the room it is given and no more: a long one ends in "…" (its whole text
// in the tooltip) instead of widening the window past the screen.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent), m_text(text)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        updateText();
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override
    {
        return {std::min(fontMetrics().horizontalAdvance(m_text), 400), QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        updateText();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            updateText();
    }

private:
    void updateText()
    {
        const QString shown = fontMetrics().elidedText(
            m_text, layoutDirection() == Qt::RightToLeft ? Qt::ElideLeft : Qt::ElideRight, std::max(0, width()));
        if (shown != text())
            setText(shown);
        // Tooltips render anything that looks like markup.
        setToolTip(shown == m_text ? QString() : QStringLiteral("<p>%1</p>").arg(m_text.toHtmlEscaped()));
    }

    QString m_text;
};

// The title's size over the system's text size.
constexpr double kTitleScale = 1.6;

} // namespace

TitleBar::TitleBar(const QString &title, Back back, QWidget *parent) : QWidget(parent), m_online(new QToolButton(this))
{
    setObjectName(QStringLiteral("titleBar"));
    // At least 56 pixels, and as tall as a title at the system's text size needs.
    setMinimumHeight(56);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    if (back == Back::Shown) {
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("backButton"));
        button->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
        button->setAutoRaise(true);
        button->setToolTip(texts::backTooltip());
        button->setAccessibleName(texts::backTooltip());
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QToolButton::clicked, this, &TitleBar::backClicked);
        layout->addWidget(button);
    }
    // A book's title comes from the library: never markup that could style it or load an image.
    m_title = new ElidedLabel(title, this);
    m_title->setAccessibleName(title);
    m_title->setObjectName(QStringLiteral("title"));
    updateTitleFont();
    layout->addWidget(m_title, 1);
    m_online->setObjectName(QStringLiteral("onlineButton"));
    m_online->setIcon(networkIcon(palette().color(QPalette::WindowText)));
    m_online->setIconSize(QSize(24, 24));
    m_online->setAutoRaise(true);
    m_online->setToolTip(texts::onlineTooltip());
    m_online->setAccessibleName(texts::onlineTooltip());
    m_online->setFocusPolicy(Qt::TabFocus);
    connect(m_online, &QToolButton::clicked, this, &TitleBar::onlineClicked);
    layout->addWidget(m_online);
}

void TitleBar::updateTitleFont()
{
    QFont font = this->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * kTitleScale);
    else
        font.setPixelSize(int(font.pixelSize() * kTitleScale));
    m_title->setFont(font);
}

void TitleBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The bar's own font and palette follow the system's (and the theme's); the title's size
    // and the icon's ink are made from them.
    if (event->type() == QEvent::FontChange && m_title)
        updateTitleFont();
    else if (event->type() == QEvent::PaletteChange)
        m_online->setIcon(networkIcon(palette().color(QPalette::WindowText)));
}

void TitleBar::addTrailing(QWidget *widget)
{
    layout()->addWidget(widget);
}

} // namespace kovalin
