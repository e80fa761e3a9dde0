// The reader's PDF worker: reads requests from its standard input and answers on its standard
// output, one at a time, until the input ends. Started by the reader only; it takes no book or
// key from its command line or environment, only its memory limit.
#include "core/base/error.h"
#include "core/document/document_messages.h"
#include "core/store/book_index.h"
#include "pdf_worker/pdf_worker.h"
#include "pdf_worker/worker_process.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cstdio>

using namespace kovalin;

namespace {

bool send(const document::ReplyFrame &reply)
{
    if (const auto *rendered = std::get_if<document::Rendered>(&reply.reply); rendered && !rendered->image.isEmpty()) {
        const QByteArray head = document::renderedFrameHead(reply);
        return workerProcess::writeChannel(head.constData(), head.size())
               && workerProcess::writeChannel(rendered->image.constData(), rendered->image.size());
    }
    const QByteArray message = document::encode(reply);
    const QByteArray header = document::frameHeader(message.size());
    return workerProcess::writeChannel(header.constData(), header.size())
           && workerProcess::writeChannel(message.constData(), message.size());
}

} // namespace

int main(int argc, char *argv[])
{
    workerProcess::takeChannel();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--memory-limit-mib"));
    if (at > 0 && at + 1 < arguments.size()) {
        bool number = false;
        const qint64 mib = arguments[at + 1].toLongLong(&number);
        if (number && mib > 0)
            workerProcess::limitMemory(mib << 20);
    }

    // Started ahead of its book, the worker has the ciphers ready when the book comes; should
    // they fail, opening the book says so.
    try {
        BookIndex::loadAlgorithms();
    } catch (const Error &) {
    }

    PdfWorker worker;
    bool writable = true;
    const auto reply = [&writable](const document::ReplyFrame &frame) { writable = writable && send(frame); };
    for (;;) {
        char header[4];
        if (!workerProcess::readChannel(header, 4))
            return 0;
        const auto size = qint64(qFromLittleEndian<quint32>(header));
        if (size > document::kMaxRequestBytes) {
            std::fputs("A request larger than any the reader sends: stopping\n", stderr);
            return 2;
        }
        QByteArray message(size, Qt::Uninitialized);
        if (!workerProcess::readChannel(message.data(), size))
            return 0;
        const std::optional<document::Request> request = document::decodeRequest(message);
        if (!request) {
            std::fputs("A request that is not the reader's: stopping\n", stderr);
            return 2;
        }
        worker.handle(*request, reply);
        if (!writable)
            return 0;
    }
}
