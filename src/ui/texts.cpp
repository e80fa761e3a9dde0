#include "ui/texts.h"

#include <QCoreApplication>

namespace kovalin::texts {

namespace {
QString tr(const char *source)
{
    return QCoreApplication::translate("kovalin", source);
}
} // namespace

QString windowTitle()
{
    return tr("Kovalin Edu");
}
QString exitTitle()
{
    return tr("Keluar");
}
QString exitQuestion()
{
    return tr("Anda yakin ingin keluar?");
}
QStringList exitButtons()
{
    return {tr("Tidak"), tr("Ya")};
}
QString loadErrorTitle()
{
    return tr("Koneksi Bermasalah");
}
QString loadErrorText()
{
    return tr("Gagal memuat halaman. Apakah anda ingin mencoba kembali atau Anda dapat pindah ke mode baca offline?");
}
QStringList loadErrorButtons()
{
    return {tr("Coba Lagi"), tr("Buka Mode Offline")};
}
QString shelfTitle()
{
    return tr("Buku Pinjaman");
}
QString shelfEmpty()
{
    return tr("Belum ada buku dipinjam");
}
QString backTooltip()
{
    return tr("Kembali");
}
QString onlineTooltip()
{
    return tr("Klik disini untuk kembali mode Online");
}
QString needNetworkForOnline()
{
    return tr("Pastikan terhubung ke internet untuk kembali ke mode online");
}
QString bookFileNotFound()
{
    return tr("Book file not found");
}
QString bookCannotBeShown()
{
    return tr("Exception: The book could not be shown");
}
QString errorPrefix()
{
    return tr("Error: ");
}

} // namespace kovalin::texts
