/*
 * Supplies the wording of the screens through functions that look their text up with translate()
 * when called, so a result already handed out does not follow a later change of language. The
 * source text, largely Indonesian, is the key of the lookup in the context "kovalin" and is itself
 * shown when no translation has it. Functions with the same source text therefore share one
 * translation. Values are put in after the lookup, so a translation may move the markers but must
 * keep them. bookFailure() picks one of these texts by the type of an exception.
 */
#include "ui/texts.h"

#include "core/store/book_lock.h"
#include "core/store/book_store.h"

#include <QCoreApplication>

namespace kovalin::texts {

// One text a line, with literal arguments so that lupdate finds every one of them.
// clang-format off
QLocale locale()
{
    //: The locale of the translation's language as QLocale names it (en_US, id_ID): its dates.
    return QLocale(QCoreApplication::translate("kovalin", "id_ID"));
}
// Rewording a source text here changes its key: an existing translation no longer matches until it
// is updated too.
QString windowTitle() { return QCoreApplication::translate("kovalin", "Kovalin Edu"); }
QString bookWindowTitle(const QString &bookTitle, const QString &windowTitle)
{
    // Both strings go into one arg() call, which replaces the markers in a single pass. A book
    // title that itself contains "%2" stays as it is; with chained calls the window title would
    // land inside it.
    return QCoreApplication::translate("kovalin", "%1 – %2").arg(bookTitle, windowTitle);
}
QString exitTitle() { return QCoreApplication::translate("kovalin", "Keluar"); }
QString exitQuestion() { return QCoreApplication::translate("kovalin", "Anda yakin ingin keluar?"); }
QString exitNo() { return QCoreApplication::translate("kovalin", "Tidak"); }
QString exitYes() { return QCoreApplication::translate("kovalin", "Ya"); }
QString loadErrorTitle() { return QCoreApplication::translate("kovalin", "Koneksi Bermasalah"); }
QString loadErrorText()
{
    // The text speaks of both ways out, trying again and reading offline, which are the actions
    // that retry() and openOfflineMode() name. Change the wording of the three together.
    return QCoreApplication::translate(
        "kovalin",
        "Gagal memuat halaman. Apakah anda ingin mencoba kembali atau Anda dapat pindah ke mode baca offline?");
}
QString openOfflineMode() { return QCoreApplication::translate("kovalin", "Buka Mode Offline"); }
QString shelfTitle() { return QCoreApplication::translate("kovalin", "Buku Pinjaman"); }
QString shelfEmpty() { return QCoreApplication::translate("kovalin", "Belum ada buku dipinjam"); }
// The month name comes from locale() and not from the system's locale, so it matches the language
// of the words around it. A month outside 1 to 12 has an empty name: day 5 with month 0 gives
// "Kembali 5 " without a month.
QString shelfDueOn(int day, int month)
{
    //: A loan's due date: %1 the day, %2 the month's short name.
    return QCoreApplication::translate("kovalin", "Kembali %1 %2")
        .arg(day)
        .arg(locale().monthName(month, QLocale::ShortFormat));
}
QString shelfDueSoon() { return QCoreApplication::translate("kovalin", "hampir jatuh tempo"); }
QString shelfOverdue() { return QCoreApplication::translate("kovalin", "Masa pinjam habis"); }
QString shelfWaiting() { return QCoreApplication::translate("kovalin", "Menunggu"); }
QString shelfDownloading() { return QCoreApplication::translate("kovalin", "Mengunduh…"); }
QString shelfDownloadingPercent(int percent)
{
    // The last percent sign has no digit after it, so arg() leaves it in place: 45 gives
    // "Mengunduh 45%". The number is shown as given, without a check of its range.
    return QCoreApplication::translate("kovalin", "Mengunduh %1%").arg(percent);
}
QString shelfDownloadFailed() { return QCoreApplication::translate("kovalin", "Gagal diunduh"); }
QString shelfFilterPlaceholder() { return QCoreApplication::translate("kovalin", "Cari judul atau penulis"); }
QString shelfSortLabel() { return QCoreApplication::translate("kovalin", "Urutkan"); }
// The positions are fixed: 0 is the title, 1 the author, 2 the due date. Code that goes by the
// index of a choice depends on this order.
QStringList shelfSortChoices()
{
    return {QCoreApplication::translate("kovalin", "Judul"), QCoreApplication::translate("kovalin", "Penulis"),
            QCoreApplication::translate("kovalin", "Tanggal kembali")};
}
QString shelfNoMatch() { return QCoreApplication::translate("kovalin", "Tidak ada buku yang cocok"); }
// The same word opens the due line in shelfDueOn(), but there it means that a book goes back and
// here that the reader does. They are separate source texts, so each can be translated in its own
// sense.
QString backTooltip() { return QCoreApplication::translate("kovalin", "Kembali"); }
QString onlineTooltip() { return QCoreApplication::translate("kovalin", "Klik disini untuk kembali mode Online"); }
QString needNetworkForOnline()
{
    return QCoreApplication::translate("kovalin", "Pastikan terhubung ke internet untuk kembali ke mode online");
}
// The source text is English here, so without a translation it appears in English among Indonesian
// texts.
QString bookFileNotFound() { return QCoreApplication::translate("kovalin", "Book file not found"); }
QString linkFailed()
{
    // The compiler joins the two literals into one source text. The space at the end of the first
    // keeps the words apart, and translate() needs the joined text exactly as it is.
    return QCoreApplication::translate("kovalin", "Tautan tidak dapat dibuka: data masuk di perangkat ini tidak dapat "
                                                  "dibaca atau disimpan. Coba lagi, atau mulai ulang aplikasi.");
}
// Also the general answer of bookFailure(), for errors that have no text of their own.
QString bookCannotBeShown() { return QCoreApplication::translate("kovalin", "Exception: The book could not be shown"); }
// The space at the end belongs to the text, so that a message can follow directly; a translation
// has to keep it.
QString errorPrefix() { return QCoreApplication::translate("kovalin", "Error: "); }
QString bookBusy()
{
    return QCoreApplication::translate("kovalin", "Buku ini sedang dipakai oleh proses lain. Tunggu sebentar, lalu buka lagi.");
}
QString bookKeyMissing()
{
    return QCoreApplication::translate("kovalin", "Kunci buku ini tidak ditemukan di perangkat. Unduh ulang buku ini.");
}
QString bookBroken() { return QCoreApplication::translate("kovalin", "Buku ini rusak atau tidak dapat dibuka."); }
QString bookDamaged()
{
    return QCoreApplication::translate("kovalin", "Sebagian berkas buku berubah sejak diunduh.");
}
// downloadAgainNeedsNetwork() quotes this label when it says what to press. If the label or its
// translation changes, that sentence must change with it.
QString downloadAgain() { return QCoreApplication::translate("kovalin", "Unduh ulang"); }
QString downloadingAgain() { return QCoreApplication::translate("kovalin", "Mengunduh ulang buku…"); }
QString downloadAgainNeedsNetwork()
{
    return QCoreApplication::translate("kovalin",
                                       "Tidak ada koneksi internet. Sambungkan perangkat ke internet, lalu tekan "
                                       "Unduh ulang lagi.");
}
QString downloadAgainFailed()
{
    return QCoreApplication::translate("kovalin",
                                       "Buku belum berhasil diunduh ulang. Periksa koneksi internet, lalu coba lagi.");
}
QString syncPreparing() { return QCoreApplication::translate("kovalin", "Menyiapkan sinkronisasi buku…"); }
// The index is shown as given, so the caller counts from 1: 2 and 5 give "Mengunduh buku 2 dari
// 5".
QString syncBookOf(int index, int count)
{
    return QCoreApplication::translate("kovalin", "Mengunduh buku %1 dari %2").arg(index).arg(count);
}
QString syncBookOfPercent(int index, int count, int percent)
{
    // Each arg() fills the lowest marker left, so the order of the calls has to follow the
    // numbering: 2, 5 and 40 give "Mengunduh buku 2 dari 5 (40%)".
    return QCoreApplication::translate("kovalin", "Mengunduh buku %1 dari %2 (%3%)").arg(index).arg(count).arg(percent);
}
QString syncEndedEarly() { return QCoreApplication::translate("kovalin", "Sinkronisasi buku gagal."); }
QString syncBooksFailed(int failedBooks)
{
    // Uses %n instead of arg(), so that a translation can have plural forms chosen by the number.
    // translate() puts the number in itself, even without a translation: 3 gives "3 buku gagal
    // diunduh". The nullptr stands for the unused disambiguation, which comes before the number in
    // the parameter list.
    return QCoreApplication::translate("kovalin", "Sinkronisasi belum lengkap: %n buku gagal diunduh.", nullptr,
                                       failedBooks);
}
QString syncDone() { return QCoreApplication::translate("kovalin", "Sinkronisasi buku selesai."); }
QString syncProgress() { return QCoreApplication::translate("kovalin", "Sinkronisasi buku"); }
QString retry() { return QCoreApplication::translate("kovalin", "Coba Lagi"); }
// Shares its source text with continueReadingClose() and keysClose(), so one translation serves
// all three. Giving one of them a different word needs another source text or a disambiguation.
QString syncDismiss() { return QCoreApplication::translate("kovalin", "Tutup"); }
QString readerPageTooltip(const QString &shortcut)
{
    return QCoreApplication::translate("kovalin", "Nomor halaman; ketik lalu tekan Enter untuk pindah (%1)")
        .arg(shortcut);
}
// Only the second half of a page display such as "/ 120"; the current page is not part of it.
QString readerPageTotal(int pageCount) { return QCoreApplication::translate("kovalin", "/ %1").arg(pageCount); }
// The first percent sign belongs to the marker and the second is shown: 125 gives "125%".
QString readerZoomLevel(int percent) { return QCoreApplication::translate("kovalin", "%1%").arg(percent); }
QString readerZoomIn() { return QCoreApplication::translate("kovalin", "Perbesar"); }
QString readerZoomOut() { return QCoreApplication::translate("kovalin", "Perkecil"); }
QString readerFitWidth() { return QCoreApplication::translate("kovalin", "Sesuaikan lebar"); }
QString readerFitPage() { return QCoreApplication::translate("kovalin", "Satu halaman penuh"); }
QString readerTint() { return QCoreApplication::translate("kovalin", "Warna halaman"); }
QString readerTintNormal() { return QCoreApplication::translate("kovalin", "Normal"); }
QString readerTintNight() { return QCoreApplication::translate("kovalin", "Malam"); }
QString readerTintSepia() { return QCoreApplication::translate("kovalin", "Sepia"); }
// Has the same source text as searchPlaceholder(), so the action and the search field are
// translated alike.
QString readerSearch() { return QCoreApplication::translate("kovalin", "Cari di buku"); }
QString readerOutline() { return QCoreApplication::translate("kovalin", "Daftar isi"); }
QString pageCannotBeShown() { return QCoreApplication::translate("kovalin", "Halaman ini tidak dapat ditampilkan"); }
QString outlineBroken() { return QCoreApplication::translate("kovalin", "Daftar isi buku ini rusak"); }
QString readerMore() { return QCoreApplication::translate("kovalin", "Lainnya"); }
QString withShortcut(const QString &text, const QString &shortcut)
{
    // Filled in one pass, so a percent sign in either string does no harm: "Perbesar" and "Ctrl++"
    // give "Perbesar (Ctrl++)".
    return QCoreApplication::translate("kovalin", "%1 (%2)").arg(text, shortcut);
}
QString searchPlaceholder() { return QCoreApplication::translate("kovalin", "Cari di buku"); }
QString searchSearching() { return QCoreApplication::translate("kovalin", "Mencari…"); }
QString searchNotFound() { return QCoreApplication::translate("kovalin", "Tidak ditemukan"); }
QString searchHitOf(int current, int count)
{
    // Both numbers are shown as given: hit 3 of 12 gives "3 / 12".
    return QCoreApplication::translate("kovalin", "%1 / %2").arg(current).arg(count);
}
QString searchHitSpoken(int current, int count, int page)
{
    // Uses words where searchHitOf() has a slash, and adds the page, which a listener cannot see:
    // 3, 12 and 47 give "Hasil 3 dari 12, halaman 47".
    return QCoreApplication::translate("kovalin", "Hasil %1 dari %2, halaman %3").arg(current).arg(count).arg(page);
}
QString searchPrevious() { return QCoreApplication::translate("kovalin", "Hasil sebelumnya"); }
QString searchNext() { return QCoreApplication::translate("kovalin", "Hasil berikutnya"); }
QString searchClose() { return QCoreApplication::translate("kovalin", "Tutup pencarian"); }
QString continueReadingText(int page)
{
    // The page is printed unchanged here and in continueReadingButton(). Both need the same
    // number, counted from 1, or the offer and its button would name different pages.
    return QCoreApplication::translate("kovalin", "Terakhir dibaca sampai halaman %1.").arg(page);
}
QString continueReadingButton(int page)
{
    return QCoreApplication::translate("kovalin", "Lanjutkan di halaman %1").arg(page);
}
QString continueReadingClose() { return QCoreApplication::translate("kovalin", "Tutup"); }
// Longer than continueReadingClose(), because a bare "Tutup" read aloud does not say what is
// closed.
QString continueReadingCloseName() { return QCoreApplication::translate("kovalin", "Tutup tawaran lanjut membaca"); }
QString readerPageField() { return QCoreApplication::translate("kovalin", "Nomor halaman"); }
QString pageOfPages(int page, int pageCount)
{
    return QCoreApplication::translate("kovalin", "Halaman %1 dari %2").arg(page).arg(pageCount);
}
QString labelled(const QString &label, const QString &value)
{
    // The colon and the space are part of the translated text, so that a language with other
    // punctuation can change them. The value may contain percent signs, as both strings are filled
    // in one pass.
    return QCoreApplication::translate("kovalin", "%1: %2").arg(label, value);
}
QString pageView() { return QCoreApplication::translate("kovalin", "Halaman buku"); }
QString readAloud() { return QCoreApplication::translate("kovalin", "Bacakan"); }
// Pausing and stopping have labels of their own, since a paused text can be taken up again through
// readAloudResume().
QString readAloudPause() { return QCoreApplication::translate("kovalin", "Jeda"); }
QString readAloudResume() { return QCoreApplication::translate("kovalin", "Lanjutkan membacakan"); }
QString readAloudStop() { return QCoreApplication::translate("kovalin", "Berhenti membacakan"); }
// Names the choice whose four steps follow from slow to fastest. They are words only; no speech
// rate is tied to them here.
QString readAloudSpeed() { return QCoreApplication::translate("kovalin", "Kecepatan membaca"); }
QString readAloudSpeedSlow() { return QCoreApplication::translate("kovalin", "Pelan"); }
QString readAloudSpeedNormal() { return QCoreApplication::translate("kovalin", "Biasa"); }
QString readAloudSpeedFast() { return QCoreApplication::translate("kovalin", "Cepat"); }
QString readAloudSpeedFastest() { return QCoreApplication::translate("kovalin", "Sangat cepat"); }
QString readAloudReading(int page)
{
    return QCoreApplication::translate("kovalin", "Membacakan halaman %1").arg(page);
}
QString readAloudPaused(int page)
{
    // Keeps the page in view during a pause, in the same way as readAloudReading() does while the
    // voice speaks.
    return QCoreApplication::translate("kovalin", "Dijeda di halaman %1").arg(page);
}
QString readAloudEnded() { return QCoreApplication::translate("kovalin", "Selesai dibacakan."); }
QString readAloudUnavailable()
{
    return QCoreApplication::translate("kovalin",
                                       "Tidak ada mesin suara di komputer ini, jadi buku tidak dapat dibacakan.");
}
QString keysTitle() { return QCoreApplication::translate("kovalin", "Tombol pintas"); }
// One source text for the whole list, so a translation has to carry over the line breaks, and the
// empty lines that part the three groups: everywhere, shelf and reader. The keys are written out
// by hand and nothing here ties them to the real shortcuts; whoever changes a shortcut must change
// this text and its translations as well.
QString keysList()
{
    return QCoreApplication::translate(
        "kovalin",
        "Di mana saja:\n"
        "F1: daftar tombol ini\n"
        "Alt+Kiri: kembali\n"
        "Ctrl+Shift+O: rak buku offline\n"
        "Tab dan Shift+Tab: pindah antarkontrol; Enter atau Spasi: tekan tombol\n"
        "\n"
        "Di rak buku:\n"
        "Panah: pilih buku; Enter: buka buku\n"
        "Ketik di kolom cari untuk menyaring judul atau penulis\n"
        "\n"
        "Di pembaca:\n"
        "Page Down, Page Up, Kanan, Kiri, Spasi: halaman berikut atau sebelumnya\n"
        "Home dan End: halaman pertama dan terakhir; Ctrl+G: ke halaman\n"
        "Ctrl+F: cari; F3 dan Shift+F3: hasil berikut dan sebelumnya; Esc: tutup pencarian\n"
        "Ctrl+Plus, Ctrl+Minus, Ctrl+0: perbesar, perkecil, ukuran asli\n"
        "Ctrl+1 dan Ctrl+2: sesuaikan lebar, satu halaman penuh\n"
        "Ctrl+M: warna halaman; F4: daftar isi\n"
        "Shift+panah, Shift+Home, Shift+End: pilih teks; Ctrl+C: salin\n"
        "Ctrl+Shift+U: bacakan atau berhenti; Ctrl+Shift+P: jeda atau lanjutkan");
}
QString keysClose() { return QCoreApplication::translate("kovalin", "Tutup"); }
// clang-format on

QString bookFailure(const std::exception_ptr &error)
{
    // An exception_ptr does not reveal its type, so the error is thrown again and sorted by the
    // handlers. The pointer must not be null, since rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const BookDamagedError &) {
        // The handlers are tried from the top and the first that fits wins. If one of these types
        // derives from another, it has to stand above it, or its own text is never reached.
        return bookDamaged();
    } catch (const BookBusyError &) {
        return bookBusy();
    } catch (const BookKeyError &) {
        return bookKeyMissing();
    } catch (...) {
        // Takes whatever is left, including thrown values that are not a std::exception, so the
        // caller gets a text to show for an unknown error too.
        return bookCannotBeShown();
    }
}

} // namespace kovalin::texts
