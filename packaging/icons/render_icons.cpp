// Renders the program's SVG icon to the fixed sizes that desktops and Windows want, so that
// the SVG stays the only drawing of the icon.
//
//   kovalin-icon-render SVG png OUTDIR SIZE...   writes OUTDIR/<n>x<n>/apps/kovalin.png
//   kovalin-icon-render SVG ico FILE SIZE...     writes one .ico holding every size

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace {

QImage render(const QString &svg, int size)
{
    QImageReader reader(svg, "svg");
    reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    if (image.isNull())
        std::fprintf(stderr, "kovalin-icon-render: cannot render %s at %d px: %s\n", qPrintable(svg), size,
                     qPrintable(reader.errorString()));
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "kovalin-icon-render: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// Qt's own ICO writer keeps one uncompressed image; Windows (since Vista) also reads PNG
// entries, which keep a file of eight sizes small.
QByteArray icoBytes(const QList<QImage> &images)
{
    QList<QByteArray> pngs;
    for (const QImage &image : images)
        pngs.append(pngBytes(image));

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        const quint8 side = size >= 256 ? 0 : quint8(size); // 0 stands for 256 in a directory entry
        out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32) << quint32(pngs[i].size()) << offset;
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        out.writeRawData(png.constData(), int(png.size()));
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5 || (args[2] != QLatin1String("png") && args[2] != QLatin1String("ico"))) {
        std::fprintf(stderr, "usage: kovalin-icon-render SVG png OUTDIR SIZE... | SVG ico FILE SIZE...\n");
        return 2;
    }
    const QString svg = args[1];
    const QString target = args[3];

    QList<QImage> images;
    for (qsizetype i = 4; i < args.size(); ++i) {
        bool ok = false;
        const int size = args[i].toInt(&ok);
        if (!ok || size < 1 || size > 256) {
            std::fprintf(stderr, "kovalin-icon-render: not a size from 1 to 256: %s\n", qPrintable(args[i]));
            return 2;
        }
        const QImage image = render(svg, size);
        if (image.isNull())
            return 1;
        images.append(image);
    }

    if (args[2] == QLatin1String("ico"))
        return writeFile(target, icoBytes(images)) ? 0 : 1;

    for (const QImage &image : images) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(target).arg(image.width());
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "kovalin-icon-render: cannot make %s\n", qPrintable(folder));
            return 1;
        }
        if (!writeFile(folder + QStringLiteral("/kovalin.png"), pngBytes(image)))
            return 1;
    }
    return 0;
}
