// The PDF engine alone on the plaintext book, with nothing of ours around it: the floor the
// viewer's rows are measured against.
//
//   pdf_floor page FILE WIDTH HEIGHT   loads FILE and renders page 1 at WIDTH x HEIGHT pixels;
//                                      prints MS (load and render) and ADDED_KIB (the peak
//                                      resident memory over the process as it stood before)
//   pdf_floor search FILE TEXT         loads FILE and reads every page's text, counting TEXT in
//                                      any case; prints MS (load and pass) and HITS
#include "bench_process.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>

#include <cstdio>

using kovalin::bench::statusKib;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool page = args.size() == 5 && args[1] == QLatin1String("page");
    if (!page && !(args.size() == 4 && args[1] == QLatin1String("search"))) {
        std::fprintf(stderr, "usage: pdf_floor page FILE WIDTH HEIGHT | search FILE TEXT\n");
        return 2;
    }
    const qint64 before = statusKib("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    QPdfDocument document;
    if (document.load(args[2]) != QPdfDocument::Error::None || document.pageCount() < 1) {
        std::fprintf(stderr, "pdf_floor: cannot load %s\n", qPrintable(args[2]));
        return 1;
    }
    if (page) {
        const QImage image = document.render(0, QSize(args[3].toInt(), args[4].toInt()));
        if (image.isNull())
            return 1;
        std::printf("MS %lld\nADDED_KIB %lld\n", static_cast<long long>(clock.elapsed()),
                    static_cast<long long>(statusKib("VmHWM:") - before));
    } else {
        qsizetype hits = 0;
        for (int i = 0; i < document.pageCount(); ++i)
            hits += document.getAllText(i).text().count(args[3], Qt::CaseInsensitive);
        std::printf("MS %lld\nHITS %lld\n", static_cast<long long>(clock.elapsed()), static_cast<long long>(hits));
    }
    return 0;
}
