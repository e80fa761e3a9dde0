#include "core/platform/url_scheme.h"

#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

using namespace kovalin;

namespace {

const QString kPackagedEntry = QStringLiteral(KOVALIN_SOURCE_DIR "/packaging/linux/kovalin.desktop");

QMap<QString, QString> entryKeys(const QString &text)
{
    QMap<QString, QString> keys;
    QString group;
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(u'['))
            group = line;
        else if (group == QLatin1String("[Desktop Entry]") && line.contains(u'='))
            keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    }
    return keys;
}

} // namespace

// The program writes an entry of the same name for its user at every start, and a desktop takes
// that one over the packaged one: whatever both say must read the same, or the menu changes
// after the first start.
TEST(PackagedDesktopEntry, agreesWithTheEntryTheProgramWrites)
{
    EXPECT_EQ(QFileInfo(kPackagedEntry).fileName(), kDesktopEntryName);
    QFile file(kPackagedEntry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << kPackagedEntry.toStdString();
    const QMap<QString, QString> packaged = entryKeys(QString::fromUtf8(file.readAll()));
    const QMap<QString, QString> written = entryKeys(desktopEntryText(QStringLiteral("/usr/bin/kovalin")));
    ASSERT_FALSE(written.isEmpty());

    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(packaged.contains(it.key()));
        if (it.key() == QLatin1String("Exec")) {
            // The program names its own path; the package names the installed program. Both
            // must hand the link over the same way.
            EXPECT_EQ(packaged[it.key()].section(u' ', 0, 0), QStringLiteral("kovalin"));
            EXPECT_EQ(packaged[it.key()].section(u' ', 1), it.value().section(u' ', -1));
        } else if (it.key() == QLatin1String("TryExec")) {
            EXPECT_EQ(packaged[it.key()], QStringLiteral("kovalin"));
        } else {
            EXPECT_EQ(packaged[it.key()], it.value());
        }
    }
    // The scheme the program makes itself the default handler of.
    EXPECT_EQ(packaged.value(QStringLiteral("MimeType")), xdgMimeArguments().last() + u';');
}
