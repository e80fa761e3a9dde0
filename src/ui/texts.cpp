#include "ui/texts.h"

#include <QCoreApplication>

namespace kovalin::texts {

// One text a line, with literal arguments so that lupdate finds every one of them.
// clang-format off
QString windowTitle() { return QCoreApplication::translate("kovalin", "Kovalin Edu"); }
QString exitTitle() { return QCoreApplication::translate("kovalin", "Keluar"); }
QString exitQuestion() { return QCoreApplication::translate("kovalin", "Anda yakin ingin keluar?"); }
QStringList exitButtons()
{
    return {QCoreApplication::translate("kovalin", "Tidak"), QCoreApplication::translate("kovalin", "Ya")};
}
QString loadErrorTitle() { return QCoreApplication::translate("kovalin", "Koneksi Bermasalah"); }
QString loadErrorText()
{
    return QCoreApplication::translate(
        "kovalin",
        "Gagal memuat halaman. Apakah anda ingin mencoba kembali atau Anda dapat pindah ke mode baca offline?");
}
QStringList loadErrorButtons()
{
    return {QCoreApplication::translate("kovalin", "Coba Lagi"),
            QCoreApplication::translate("kovalin", "Buka Mode Offline")};
}
QString shelfTitle() { return QCoreApplication::translate("kovalin", "Buku Pinjaman"); }
QString shelfEmpty() { return QCoreApplication::translate("kovalin", "Belum ada buku dipinjam"); }
QString backTooltip() { return QCoreApplication::translate("kovalin", "Kembali"); }
QString onlineTooltip() { return QCoreApplication::translate("kovalin", "Klik disini untuk kembali mode Online"); }
QString needNetworkForOnline()
{
    return QCoreApplication::translate("kovalin", "Pastikan terhubung ke internet untuk kembali ke mode online");
}
QString bookFileNotFound() { return QCoreApplication::translate("kovalin", "Book file not found"); }
QString bookCannotBeShown() { return QCoreApplication::translate("kovalin", "Exception: The book could not be shown"); }
QString errorPrefix() { return QCoreApplication::translate("kovalin", "Error: "); }
// clang-format on

} // namespace kovalin::texts
