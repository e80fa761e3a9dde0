// The program's colours as WCAG 2.2 measures them: every pair of colours the widgets draw
// together, from the theme's roles in each palette, and the same pairs read back from the pixels
// of the real window on the offscreen platform (text at 4.5:1, focus rings and the outlines of
// controls at 3:1). The choice of palette from the setting and the system, the text sizes that
// follow the system's, and pictures for scripts/screenshots (KOVALIN_E2E_SCREENSHOTS).
#include "ui/shell/app_theme.h"
#include "ui/widgets/overlay_dialog.h"
#include "ui/widgets/theme.h"

#include "offline_window.h"
#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

using namespace kovalin;
using namespace std::chrono_literals;
using Scheme = Theme::Scheme;

namespace {

// Relative luminance and contrast ratio as WCAG 2.2 defines them.
double linear(double channel)
{
    // Undoes the sRGB gamma of one channel in 0..1: a straight line near black, a power curve
    // above it. The grey 0x76 is 118/255 = 0.463, which takes the curve and comes out near 0.181.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Weighs the linear channels by how bright the eye finds them. The weights add up to 1, so black
// gives 0, white gives 1 and a grey gives its own linear value. Alpha plays no part, so callers
// must compare opaque colours.
double luminance(const QColor &colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The lighter colour goes on top whichever argument it is, so the order of the two does not matter
// and the result runs from 1 to 21. The 0.05 keeps the divisor above zero for black: white on
// black is 1.05 / 0.05 = 21, and 0x76 grey on white is 1.05 / 0.231, about 4.54.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const Scheme kSchemes[] = {Scheme::Light, Scheme::Dark, Scheme::HighContrast};

constexpr double kText = 4.5;
constexpr double kRing = 3.0;

// A table of measured figures, printed once per test for whoever reads the run.
class Figures {
public:
    // Adds one row to the table without judging it; the caller compares the ratio with what is
    // needed. A width holds for the next item alone and is set again per column, while precision
    // and alignment stay in the stream, so they are set anew: two decimals for the ratio, one for
    // the requirement.
    void add(Scheme scheme, const std::string &what, double ratio, double needed)
    {
        m_out << "  " << std::left << std::setw(14) << toString(scheme).toStdString() << std::setw(58) << what
              << std::right << std::fixed << std::setprecision(2) << std::setw(6) << ratio << " : 1  (needs "
              << std::setprecision(1) << needed << ")\n";
    }
    // Printing on destruction gives the table even when an ASSERT leaves the test early, with the
    // rows gathered until then.
    ~Figures() { std::cout << m_out.str(); }

private:
    std::ostringstream m_out;
};

} // namespace

// Works on the theme's roles alone, with no window: a table of role pairs is read from the theme
// of each scheme, so a new drawn pair needs one new row here. Whether the widgets really draw
// these colours is for the pixel test further down.
TEST(ThemeContrast, everyPairOfColoursTheWidgetsDrawReachesItsRatioInEachPalette)
{
    // The two colours are pointers to members of Theme, not colours, so one row serves all the
    // palettes: the same role is looked up in whichever theme the loop holds.
    struct Pair {
        const char *what;
        QColor Theme::*foreground;
        QColor Theme::*background;
        double needed;
    } pairs[] = {
        {"text on the page (labels, dialogs, fields)", &Theme::onSurface, &Theme::surface, kText},
        {"card title, download line, continue bar", &Theme::onSurface, &Theme::surfaceVariant, kText},
        {"card author and due date", &Theme::onSurfaceVariant, &Theme::surfaceVariant, kText},
        {"due date, loan ending soon", &Theme::dueSoon, &Theme::surfaceVariant, kText},
        {"due date, loan run out", &Theme::duePast, &Theme::surfaceVariant, kText},
        {"sync card title, filter placeholder", &Theme::onSurfaceVariant, &Theme::surface, kText},
        {"text button", &Theme::primary, &Theme::surface, kText},
        {"text button under the pointer", &Theme::primary, &Theme::primaryContainer, kText},
        {"selected text", &Theme::onPrimary, &Theme::primary, kText},
        {"tooltip, message at the foot", &Theme::inverseOnSurface, &Theme::inverseSurface, kText},
        {"focus ring on the page", &Theme::focusRing, &Theme::surface, kRing},
        {"focus ring on a card", &Theme::focusRing, &Theme::surfaceVariant, kRing},
        {"focus ring of a button under the pointer", &Theme::focusRing, &Theme::primaryContainer, kRing},
        {"control outline, scroll bar's thumb on the page", &Theme::outline, &Theme::surface, kRing},
        {"control outline on a card", &Theme::outline, &Theme::surfaceVariant, kRing},
        {"progress on its track", &Theme::primary, &Theme::surfaceVariant, kRing},
    };
    Figures figures;
    for (const Scheme scheme : kSchemes) {
        const Theme theme = Theme::forScheme(scheme);
        EXPECT_EQ(theme.scheme, scheme);
        for (const Pair &pair : pairs) {
            SCOPED_TRACE(toString(scheme).toStdString() + ": " + pair.what);
            const QColor foreground = theme.*pair.foreground;
            const QColor background = theme.*pair.background;
            // Opaque: a ratio of a colour that lets its ground through would say nothing.
            ASSERT_EQ(foreground.alpha(), 255);
            ASSERT_EQ(background.alpha(), 255);
            const double ratio = contrast(foreground, background);
            // Recorded before it is judged, so a ratio that falls short is in the printed table as
            // well.
            figures.add(scheme, pair.what, ratio, pair.needed);
            EXPECT_GE(ratio, pair.needed);
        }
        // The combo box's arrow, an image of the style sheet's, is drawn in the palette's text
        // colour.
        const QRegularExpressionMatch arrow =
            QRegularExpression(QStringLiteral("url\\((:/[^)]+)\\)")).match(theme.styleSheet());
        // The pattern takes the first url(...) of the style sheet whose path begins with ":/", a
        // Qt resource. The capture leaves out the brackets, so it can be opened as an image
        // directly.
        ASSERT_TRUE(arrow.hasMatch());
        const QImage arrowImage(arrow.captured(1));
        ASSERT_FALSE(arrowImage.isNull()) << arrow.captured(1).toStdString();
        QColor ink;
        // Looks for a fully opaque pixel, as the edges of a smoothed drawing are partly
        // transparent and not reliably in the full ink. The last one found is kept, which is
        // enough for an arrow drawn in one colour.
        for (int y = 0; y < arrowImage.height(); ++y)
            for (int x = 0; x < arrowImage.width(); ++x)
                if (arrowImage.pixelColor(x, y).alpha() == 255)
                    ink = arrowImage.pixelColor(x, y);
        EXPECT_EQ(ink.rgb(), theme.onSurface.rgb());
        // The palette the widgets are drawn with carries the same roles.
        const QPalette palette = theme.palette();
        EXPECT_EQ(palette.color(QPalette::WindowText), theme.onSurface);
        EXPECT_EQ(palette.color(QPalette::PlaceholderText), theme.onSurfaceVariant);
        EXPECT_EQ(palette.color(QPalette::AlternateBase), theme.surfaceVariant);
        EXPECT_EQ(palette.color(QPalette::Highlight), theme.primary);
    }
}

// The formula itself, against figures WCAG's own examples give.
TEST(ThemeContrast, theRatioIsWcagsRelativeLuminanceRatio)
{
    // The two greys next to each other, 0x76 and 0x77, lie on either side of the 4.5 that text
    // needs (4.54 and 4.48), so a small slip in the formula or its constants shows here.
    struct Case {
        QColor a, b;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {QColor(0x59, 0x59, 0x59), Qt::white, 7.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a.name().toStdString());
        // Both orders are tried, since the ratio must not depend on which colour is the text. The
        // tolerance of 0.01 fits expected figures given to two decimals.
        EXPECT_NEAR(contrast(c.a, c.b), c.ratio, 0.01);
        EXPECT_NEAR(contrast(c.b, c.a), c.ratio, 0.01);
    }
}

// Each row is a setting, what the system reports, and the scheme that must come out. A setting
// other than System decides alone, as in Light chosen on a dark, high contrast system; with
// System, high contrast beats dark when both are reported.
TEST(ThemeChoice, theSettingWinsThenTheSystemsHighContrastThenItsDarkness)
{
    struct Case {
        ThemeSetting setting;
        bool dark;
        bool highContrast;
        Scheme chosen;
    } cases[] = {
        {ThemeSetting::System, false, false, Scheme::Light},
        {ThemeSetting::System, true, false, Scheme::Dark},
        {ThemeSetting::System, false, true, Scheme::HighContrast},
        {ThemeSetting::System, true, true, Scheme::HighContrast},
        {ThemeSetting::Light, true, true, Scheme::Light},
        {ThemeSetting::Dark, false, false, Scheme::Dark},
        {ThemeSetting::Dark, false, true, Scheme::Dark},
        {ThemeSetting::HighContrast, false, false, Scheme::HighContrast},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.setting) << " dark " << c.dark << " high contrast " << c.highContrast);
        EXPECT_EQ(chooseScheme(c.setting, {c.dark, c.highContrast}), c.chosen);
    }
}

// The rule compares two colours rather than holding the ground against a fixed limit. The mid grey
// row shows why: a ground of 128 is not dark in itself, but text of 230 on it makes it a dark
// palette.
TEST(SystemAppearance, darkIsAWindowGroundDarkerThanItsText)
{
    struct Case {
        const char *what;
        QColor window, text;
        bool dark;
    } cases[] = {
        {"Qt's own light palette", QColor(239, 239, 239), Qt::black, false},
        {"a dark one", QColor(53, 53, 53), Qt::white, true},
        {"white on black", Qt::black, Qt::white, true},
        {"black on white", Qt::white, Qt::black, false},
        {"mid grey ground, light text", QColor(128, 128, 128), QColor(230, 230, 230), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Just the two roles under test are set, so the verdict has to follow from them.
        QPalette palette;
        palette.setColor(QPalette::Window, c.window);
        palette.setColor(QPalette::WindowText, c.text);
        EXPECT_EQ(isDarkPalette(palette), c.dark);
    }
    // The program's own palettes go through the same rule. High contrast is expected to count as
    // dark, so its ground must stay darker than its text.
    for (const Scheme scheme : kSchemes)
        EXPECT_EQ(isDarkPalette(Theme::forScheme(scheme).palette()), scheme != Scheme::Light)
            << toString(scheme).toStdString();
}

// The name alone is judged here, without files or environment. The rows fix that letter case does
// not matter for high contrast, that "-dark" and ":dark" both mean dark, that the inverse high
// contrast theme is dark too, and that an empty name asks for nothing.
TEST(SystemAppearance, gtkThemeNamesAskForHighContrastOrDark)
{
    struct Case {
        const char *name;
        bool dark;
        bool highContrast;
    } cases[] = {
        {"Adwaita", false, false},
        {"Adwaita:dark", true, false},
        {"Yaru-dark", true, false},
        {"HighContrast", false, true},
        {"HighContrastInverse", true, true},
        {"highcontrast:dark", true, true},
        {"", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SystemAppearance appearance = gtkThemeAppearance(QString::fromLatin1(c.name));
        EXPECT_EQ(appearance.dark, c.dark);
        EXPECT_EQ(appearance.highContrast, c.highContrast);
    }
}

#ifndef Q_OS_WIN
// GTK_THEME overrides the settings files, GTK 4's before GTK 3's; a missing home says nothing.
TEST(SystemAppearance, linuxReadsGtkThemeThenTheGtkSettingsFiles)
{
    // A null pointer means that the source is absent, which differs from one that is there and
    // names a plain theme. The last row needs this: GTK_THEME set to Adwaita must silence the high
    // contrast theme of the GTK 3 file.
    struct Case {
        const char *what;
        const char *gtkTheme; // nullptr: not set
        const char *gtk4;     // settings.ini's [Settings] lines; nullptr: no file
        const char *gtk3;
        bool dark;
        bool highContrast;
    } cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, false, false},
        {"GTK 3's high contrast theme", nullptr, nullptr, "gtk-theme-name=HighContrast\n", false, true},
        {"GTK 3 prefers dark", nullptr, nullptr, "gtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n", true,
         false},
        {"GTK 4 before GTK 3", nullptr, "gtk-theme-name=Adwaita\n", "gtk-theme-name=HighContrast\n", false, false},
        {"GTK_THEME over the files", "HighContrastInverse", "gtk-theme-name=Adwaita\n", nullptr, true, true},
        {"GTK_THEME says plain", "Adwaita", nullptr, "gtk-theme-name=HighContrast\n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // New folders for each case, so that a settings file written for one row cannot be read in
        // the next.
        test::TempFolders folders;
        const QString config = folders.path(QStringLiteral("config"));
        const auto write = [&](const char *gtk, const char *lines) {
            // No lines means no folder and no file at all, the state of a system without these
            // settings.
            if (!lines)
                return;
            QDir().mkpath(config + u'/' + QLatin1String(gtk));
            QFile file(config + u'/' + QLatin1String(gtk) + QStringLiteral("/settings.ini"));
            // An ASSERT returns from this lambda and not from the test, which is also why the
            // lambda must return void.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file is closed when the lambda ends, so its text is on disk before the settings
            // are read below.
            file.write(QByteArray("[Settings]\n") + lines);
        };
        write("gtk-4.0", c.gtk4);
        write("gtk-3.0", c.gtk3);
        // Starts empty rather than from the process's own environment, so a GTK_THEME set on the
        // machine running the test is not passed on.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        if (c.gtkTheme)
            environment.insert(QStringLiteral("GTK_THEME"), QString::fromLatin1(c.gtkTheme));
        const SystemAppearance appearance = systemSettingsAppearance(environment);
        EXPECT_EQ(appearance.dark, c.dark);
        EXPECT_EQ(appearance.highContrast, c.highContrast);
    }
    EXPECT_FALSE(systemSettingsAppearance(QProcessEnvironment()).highContrast);
}
#endif

namespace {

using ThemedWindow = test::OfflineWindow;

// The colour most of an area shows: the ground of whatever is drawn on it.
QColor groundOf(const QImage &image, const QRect &area)
{
    // Counts each exact colour and returns the most frequent one. This works as long as the ground
    // fills more pixels of one colour than the ink does, so callers pass an area inset from
    // borders and rings. The area is clipped to the image first.
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb most = 0;
    // Starts below any possible count, so the first colour met is always taken. Between equal
    // counts the hash's order decides, which is not fixed.
    int seen = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > seen) {
            seen = it.value();
            most = it.key();
        }
    return QColor::fromRgb(most);
}

// The strongest contrast any pixel of the area reaches against the ground: the ink of a line
// of text where its strokes are whole, as a screenshot's colours are measured.
double inkContrast(const QImage &image, const QRect &area, const QColor &ground)
{
    // Starts at 1, the ratio of a colour with itself, so an area with no ink fails both thresholds
    // instead of passing unseen. The maximum is taken because smoothed edges of letters blend into
    // the ground and would pull an average down.
    double best = 1.0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), ground));
    return best;
}

// The runs of rows of an area that hold ink: its lines of text, top to bottom.
QList<QRect> inkLines(const QImage &image, const QRect &area, const QColor &ground)
{
    QList<QRect> lines;
    int from = -1;
    // Goes one row past the area on purpose. That extra row counts as empty, which closes a line
    // of text still open at the bottom edge; without it the last line would be lost.
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        bool ink = false;
        // Stops at the first pixel that stands out, one being enough to mark the row. On the extra
        // row the test on y fails before a pixel is read. Contrast up to 1.5 still counts as
        // ground, so faint smoothing does not join two lines. The area is not clipped here and
        // must lie inside the image.
        for (int x = area.left(); y <= area.bottom() && x <= area.right() && !ink; ++x)
            ink = contrast(image.pixelColor(x, y), ground) > 1.5;
        if (ink && from < 0)
            from = y;
        if (!ink && from >= 0) {
            lines << QRect(area.left(), from, area.width(), y - from);
            from = -1;
        }
    }
    return lines;
}

} // namespace

// What the window shows in each palette, read back from its pixels: the cards' lines, the focused
// card's ring, the title, the filter's placeholder and outline, the sync card's lines and its
// retry button, and a dialog's first button with the ring it wears from the moment it opens.
TEST_F(ThemedWindow, whatTheWindowShowsReachesItsContrastInEachPalette)
{
    const struct {
        ThemeSetting setting;
        Scheme scheme;
    } palettes[] = {
        {ThemeSetting::Light, Scheme::Light},
        {ThemeSetting::Dark, Scheme::Dark},
        {ThemeSetting::HighContrast, Scheme::HighContrast},
    };
    Figures figures;
    for (const auto &palette : palettes) {
        const Scheme scheme = palette.scheme;
        SCOPED_TRACE(toString(scheme).toStdString());
        // Enough books to overflow a screen, so that the filter's bar shows.
        open(palette.setting, QSize(1100, 760), 40);
        ASSERT_EQ(window->themeScheme(), scheme);
        // Notes the figure and checks it with an EXPECT, so one colour that falls short does not
        // hide the measurements after it.
        const auto measured = [&](const std::string &what, double ratio, double needed) {
            figures.add(scheme, what, ratio, needed);
            EXPECT_GE(ratio, needed) << what;
        };

        ShelfView *grid = shelf()->grid();
        // Focus and a current card are both set so that the first card wears its ring in the
        // picture. A picture is a snapshot: after every later change of focus or activity the
        // window has to settle and be taken again before it is measured.
        grid->setFocus(Qt::OtherFocusReason);
        grid->setCurrentIndex(card(0));
        settle();
        QImage image = shot();
        const char *lineNames[] = {"title", "author", "due date"};
        const char *dueNames[] = {"due in a month", "due in two days", "run out"};
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE(row);
            const QRect cardRect = cardInWindow(row);
            // The cover's box is worked out in the grid viewport's coordinates and then moved to
            // the window's, which are those of the picture.
            const QRect box = BookCardDelegate::coverBox(grid->visualRect(card(row)))
                                  .translated(grid->viewport()->mapTo(window.get(), QPoint()));
            // The caption is what lies under the cover, inset so that the focus ring on the card's
            // edge is not taken for ink. With the cover's bottom at 200 and the card's at 300, it
            // starts at row 202 and is 300 - 4 - 200 - 2 = 94 rows high, ending at 295.
            const QRect caption(cardRect.left() + 4, box.bottom() + 2, cardRect.width() - 8,
                                cardRect.bottom() - 4 - box.bottom() - 2);
            // Taken per card from its own caption, and used both to find the lines and to measure
            // them.
            const QColor ground = groundOf(image, caption);
            const QList<QRect> lines = inkLines(image, caption, ground);
            ASSERT_GE(lines.size(), 3) << "a line is missing from the card";
            // Lines are told apart by their order from the top: title, author, due date. The row
            // then says which kind of due date it is, since the first three books have loans at
            // different stages.
            for (int line = 0; line < 3; ++line)
                measured(std::string("card ") + (line == 2 ? dueNames[row] : lineNames[line]),
                         inkContrast(image, lines[line], ground), kText);
            if (row == 0) {
                // The ring lies on the card's edge, between its ground and the page's.
                const QColor page = image.pixelColor(cardRect.center().x(), cardRect.top() - 3);
                // One row inside the card's top edge, at its middle. The page was read three rows
                // above that edge, clear of the ring, and the ring must stand out from both sides.
                const QColor ring = image.pixelColor(cardRect.center().x(), cardRect.top() + 1);
                measured("focused card's ring against the page", contrast(ring, page), kRing);
                measured("focused card's ring against the card", contrast(ring, ground), kRing);
            }
        }

        auto *title = shelf()->findChild<QLabel *>(QStringLiteral("title"));
        ASSERT_TRUE(title);
        const QColor page = groundOf(image, inWindow(title));
        measured("title bar", inkContrast(image, inWindow(title), page), kText);

        QLineEdit *filter = shelf()->findChild<QLineEdit *>(QStringLiteral("shelfFilter"));
        ASSERT_TRUE(filter && filter->isVisible());
        const QRect field = inWindow(filter);
        // Inset by three pixels so that the field's outline does not count towards its ground.
        const QColor fieldGround = groundOf(image, field.adjusted(3, 3, -3, -3));
        // Measures the left half of the field, where the placeholder begins; anything drawn in the
        // right half stays out of the figure.
        measured("filter placeholder", inkContrast(image, field.adjusted(3, 3, -field.width() / 2, -3), fieldGround),
                 kText);
        // Reads the top two rows of a control at its middle column and keeps the stronger, so an
        // outline one pixel wide is found on either row. For a focused control the second row is
        // measured on its own as well, because this maximum would hide a weak one.
        const auto edge = [&](const QImage &shown, const QRect &control, const QColor &around) {
            const int x = control.center().x();
            return std::max(contrast(shown.pixelColor(x, control.top()), around),
                            contrast(shown.pixelColor(x, control.top() + 1), around));
        };
        // The bar's own colour, read two rows above the filter. It is what surrounds the sort box
        // too, so it serves for both outlines.
        const QColor barGround = image.pixelColor(field.center().x(), field.top() - 2);
        measured("filter outline", edge(image, field, barGround), kRing);
        auto *sort = shelf()->findChild<QComboBox *>(QStringLiteral("shelfSort"));
        ASSERT_TRUE(sort);
        measured("sort box outline", edge(image, inWindow(sort), barGround), kRing);
        // From here the filter wears its ring. The outlines above were measured on the earlier
        // picture, while the grid had the focus.
        filter->setFocus(Qt::MouseFocusReason);
        settle();
        image = shot();
        // Two pixels deep, each against the ground outside and the field's own inside.
        measured("filter's focus ring", edge(image, field, barGround), kRing);
        measured("filter's focus ring, inner pixel",
                 contrast(image.pixelColor(field.center().x(), field.top() + 1), fieldGround), kRing);

        // A run under way, then failed: the card's lines, its retry button's outline and ring.
        SyncActivity &activity = *env->syncActivity;
        // The number returned names this run; the step and the end below must carry the same one.
        const quint64 run = activity.runStarted();
        // Nothing received and a size of -1, meaning unknown: the card shows its line and title
        // without a percentage.
        activity.runStepped(run, {1, 3, QStringLiteral("BK-0001"), QStringLiteral("Lanterns of the Old Town"), 0, -1});
        settle();
        image = shot();
        SyncIndicator &indicator = window->syncIndicator();
        ASSERT_TRUE(indicator.isVisible());
        const QColor cardGround = groundOf(image, inWindow(&indicator).adjusted(4, 4, -4, -4));
        auto *syncText = indicator.findChild<QLabel *>(QStringLiteral("syncText"));
        auto *syncTitle = indicator.findChild<QLabel *>(QStringLiteral("syncTitle"));
        measured("sync card line", inkContrast(image, inWindow(syncText), cardGround), kText);
        measured("sync card title", inkContrast(image, inWindow(syncTitle), cardGround), kText);
        // Ended early, so the indicator turns from progress to failure and its retry button
        // appears.
        activity.runEnded(run, true, 0);
        // The focus goes back to the grid first, so that the button is pictured with its plain
        // outline before its ring is measured.
        grid->setFocus(Qt::OtherFocusReason);
        settle();
        image = shot();
        QPushButton *retry = indicator.retryButton();
        ASSERT_TRUE(retry->isVisible());
        const QRect button = inWindow(retry);
        // Six pixels in from each side leaves out the outline and the ring, so just the button's
        // ground and its text are compared.
        const QColor buttonGround = groundOf(image, button.adjusted(6, 6, -6, -6));
        measured("retry button text", inkContrast(image, button.adjusted(6, 6, -6, -6), buttonGround), kText);
        const QColor aroundButton = image.pixelColor(button.center().x(), button.top() - 2);
        measured("retry button outline", edge(image, button, aroundButton), kRing);
        retry->setFocus(Qt::MouseFocusReason);
        settle();
        image = shot();
        measured("retry button's focus ring", edge(image, button, aroundButton), kRing);
        measured("retry button's focus ring, inner pixel",
                 contrast(image.pixelColor(button.center().x(), button.top() + 1), buttonGround), kRing);

        // A dialog's first button has the focus, and shows it, before any key is pressed.
        const QList<OverlayDialog::Button> buttons{{QStringLiteral("Tidak"), OverlayDialog::Answer::No},
                                                   {QStringLiteral("Ya"), OverlayDialog::Answer::Yes}};
        // Started without waiting for an answer: the test has to go on while the dialog is open,
        // to picture it and then close it itself.
        startDetached(OverlayDialog::ask(window.get(), QStringLiteral("Judul"), QStringLiteral("Teks dialog."), buttons,
                                         OverlayDialog::Dismissal::Allowed),
                      env.capture().log(), QStringLiteral("the dialog"));
        OverlayDialog *dialog = OverlayDialog::current(window.get());
        ASSERT_TRUE(dialog);
        settle();
        image = shot();
        // Asks the application what has the focus instead of setting it, as the point is what the
        // dialog does by itself. The cast gives null when the focus is on something other than a
        // push button.
        auto *first = qobject_cast<QPushButton *>(QApplication::focusWidget());
        ASSERT_TRUE(first && dialog->isAncestorOf(first));
        auto *dialogCard = dialog->findChild<QWidget *>(QStringLiteral("dialogCard"));
        const QRect dialogButton = inWindow(first);
        const QColor dialogGround = groundOf(image, inWindow(dialogCard));
        measured("dialog text",
                 inkContrast(image, inWindow(dialog->findChild<QLabel *>(QStringLiteral("dialogText"))), dialogGround),
                 kText);
        measured("dialog's first button, focus ring on opening", edge(image, dialogButton, dialogGround), kRing);
        // The last button stands for the one without the focus, so its plain outline is what gets
        // measured.
        const QRect second = inWindow(dialog->findChildren<QPushButton *>().last());
        measured("dialog's other button, outline", edge(image, second, dialogGround), kRing);
        // Closes the dialog as going back would. The wait makes sure it is gone before the next
        // palette opens its window.
        dialog->backRequested();
        ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(window.get()) == nullptr; }));
        // Clears the failure raised above, so this pass leaves no failed run behind for the next
        // palette.
        activity.dismissFailure();
    }
}

// Once the program has set its palette on the application, a naive look at the application's
// palette would report the program's own dark colours as the system's. The dark setting over a
// light platform makes the two differ, so a mix-up shows.
TEST_F(ThemedWindow, theProgramsOwnPaletteIsNeverTakenForTheSystems)
{
    open(ThemeSetting::Dark, QSize(800, 600));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::forScheme(Scheme::Dark).surface);
    // The offscreen platform's own palette is light.
    EXPECT_FALSE(currentSystemAppearance(QProcessEnvironment()).dark);
    // The same check as before the question, now after it: reading the system's colours must leave
    // the program's in place.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::forScheme(Scheme::Dark).surface)
        << "asking the system took the program's colours away";
    // Destroying the window must also withdraw the palette. Qt keeps AA_SetPalette on while a
    // palette has been set explicitly on the application, so the attribute being off shows that it
    // was given back.
    window.reset();
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_SetPalette)) << "the palette went with the window";
}

// Replaces the real system with a variable the test can change, then tells the window of the
// change by an event. Each row gives the scheme at the start, after the system turns dark, and
// after it also asks for high contrast.
TEST(AppTheme, followsTheSystemWhenItsThemeChangesUnlessASettingForcesOne)
{
    struct Case {
        ThemeSetting setting;
        Scheme first;
        Scheme afterDark;
        Scheme afterHighContrast;
    } cases[] = {
        {ThemeSetting::System, Scheme::Light, Scheme::Dark, Scheme::HighContrast},
        {ThemeSetting::Light, Scheme::Light, Scheme::Light, Scheme::Light},
        {ThemeSetting::HighContrast, Scheme::HighContrast, Scheme::HighContrast, Scheme::HighContrast},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.setting));
        // The theme's callback reads this variable by reference, so it is declared outside the
        // inner block and outlives the theme.
        SystemAppearance system;
        QWidget window;
        {
            // Lives in a block of its own so that its destructor has run before the last check of
            // the case, which expects the application's palette to be released.
            AppTheme theme(&window, c.setting, [&system] { return system; });
            EXPECT_EQ(theme.scheme(), c.first);
            EXPECT_EQ(Theme::of(&window).scheme, c.first);
            // The order matters: the system's answer is changed first and the event sent after,
            // because the theme asks again when the event arrives. The scheme must be right at
            // once, while the palette takes time and is waited for.
            const auto changeTo = [&](SystemAppearance now, Scheme expected) {
                system = now;
                QEvent change(QEvent::ThemeChange);
                // Delivered directly, so the theme has handled the change by the time this
                // returns.
                QApplication::sendEvent(&window, &change);
                EXPECT_EQ(theme.scheme(), expected);
                EXPECT_EQ(Theme::of(&window).scheme, expected);
                // The palette eases over to the new one.
                EXPECT_TRUE(test::waitUntil([&] {
                    return QApplication::palette().color(QPalette::Window) == Theme::forScheme(expected).surface;
                }));
            };
            changeTo({true, false}, c.afterDark);
            // Still dark, with high contrast added, so this step also shows that high contrast
            // wins over dark.
            changeTo({true, true}, c.afterHighContrast);
        }
        EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_SetPalette));
    }
}

// The pictures of the palettes and text sizes for scripts/screenshots: the shelf in the dark
// palette and in high contrast, at twice the system's text size with a synchronisation under way,
// and the exit question as it opens, its first button wearing the focus ring.
TEST_F(ThemedWindow, picturesOfThePalettesAndTextSizes)
{
    // Pictures are made on request: with the variable unset or empty the test is skipped and
    // writes nothing.
    const QString folder = qEnvironmentVariable("KOVALIN_E2E_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "KOVALIN_E2E_SCREENSHOTS names no folder";
    // A picture that cannot be written fails the test but does not keep the others from being
    // made.
    const auto save = [&](const char *name) {
        EXPECT_TRUE(shot().save(folder + u'/' + QLatin1String(name) + QStringLiteral(".png"), "PNG")) << name;
    };
    // Puts a run at its second book of three, 512 of 2048 bytes in, so the card reads 25%. The
    // run's number is returned because the caller has to end it.
    const auto withRun = [&] {
        const quint64 run = env->syncActivity->runStarted();
        env->syncActivity->runStepped(run, {2, 3, QStringLiteral("BK-0002"), QStringLiteral("B Buku 002"), 512, 2048});
        return run;
    };
    struct Picture {
        const char *name;
        ThemeSetting setting;
        double text;
        int width;
    } pictures[] = {
        {"theme-dark", ThemeSetting::Dark, 1.0, 1100},
        {"theme-high-contrast", ThemeSetting::HighContrast, 1.0, 1100},
        {"text-200-percent", ThemeSetting::Light, 2.0, 1100},
        {"text-200-percent-narrow", ThemeSetting::Light, 2.0, 360},
    };
    for (const Picture &p : pictures) {
        SCOPED_TRACE(p.name);
        // Set before the window is opened, so that the window is built at this text size.
        scaleSystemText(p.text);
        open(p.setting, QSize(p.width, 760), 7);
        shelf()->grid()->setFocus(Qt::OtherFocusReason);
        const quint64 run = withRun();
        settle();
        save(p.name);
        // Ended as a success, so the next picture does not start with a failure on the card.
        env->syncActivity->runEnded(run, false, 0);
    }
    // The last picture of the table was taken at twice the text size, which would otherwise carry
    // over to this one.
    scaleSystemText(1.0);
    open(ThemeSetting::Light, QSize(1100, 760), 7);
    // Alt and Left on the shelf, the keyboard's way back, brings up the exit question. No focus is
    // set by hand, so the ring in the picture is the one the dialog opens with.
    QTest::keyClick(shelf(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil([&] { return OverlayDialog::current(window.get()) != nullptr; }));
    settle();
    save("focus-ring-dialog");
}
