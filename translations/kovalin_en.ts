<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="id_ID">
<context>
    <name>kovalin</name>
    <message>
        <source>id_ID</source>
        <extracomment>The locale of the translation&apos;s language as QLocale names it (en_US, id_ID): its dates.</extracomment>
        <translation>en_US</translation>
    </message>
    <message>
        <source>Kovalin Edu</source>
        <translation>Kovalin Edu</translation>
    </message>
    <message>
        <source>%1 – %2</source>
        <translation>%1 – %2</translation>
    </message>
    <message>
        <source>Keluar</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Anda yakin ingin keluar?</source>
        <translation>Are you sure you want to exit?</translation>
    </message>
    <message>
        <source>Tidak</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Ya</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Koneksi Bermasalah</source>
        <translation>Connection Problem</translation>
    </message>
    <message>
        <source>Gagal memuat halaman. Apakah anda ingin mencoba kembali atau Anda dapat pindah ke mode baca offline?</source>
        <translation>The page could not be loaded. Would you like to try again, or switch to offline reading?</translation>
    </message>
    <message>
        <source>Buka Mode Offline</source>
        <translation>Read Offline</translation>
    </message>
    <message>
        <source>Buku Pinjaman</source>
        <translation>Borrowed Books</translation>
    </message>
    <message>
        <source>Belum ada buku dipinjam</source>
        <translation>No borrowed books yet</translation>
    </message>
    <message>
        <source>Kembali %1 %2</source>
        <extracomment>A loan&apos;s due date: %1 the day, %2 the month&apos;s short name.</extracomment>
        <translation>Due %2 %1</translation>
    </message>
    <message>
        <source>Masa pinjam habis</source>
        <translation>Loan expired</translation>
    </message>
    <message>
        <source>Menunggu</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>Mengunduh…</source>
        <translation>Downloading…</translation>
    </message>
    <message>
        <source>Mengunduh %1%</source>
        <translation>Downloading %1%</translation>
    </message>
    <message>
        <source>Gagal diunduh</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>Cari judul atau penulis</source>
        <translation>Search titles or authors</translation>
    </message>
    <message>
        <source>Urutkan</source>
        <translation>Sort by</translation>
    </message>
    <message>
        <source>Judul</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>Penulis</source>
        <translation>Author</translation>
    </message>
    <message>
        <source>Tanggal kembali</source>
        <translation>Due date</translation>
    </message>
    <message>
        <source>Tidak ada buku yang cocok</source>
        <translation>No books match</translation>
    </message>
    <message>
        <source>Kembali</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Klik disini untuk kembali mode Online</source>
        <translation>Click here to go back online</translation>
    </message>
    <message>
        <source>Pastikan terhubung ke internet untuk kembali ke mode online</source>
        <translation>Connect to the internet to go back online</translation>
    </message>
    <message>
        <source>Book file not found</source>
        <translation>The book&apos;s file could not be found</translation>
    </message>
    <message>
        <source>Tautan tidak dapat dibuka: data masuk di perangkat ini tidak dapat dibaca atau disimpan. Coba lagi, atau mulai ulang aplikasi.</source>
        <translation>The link could not be opened: the sign-in data on this device could not be read or saved. Try again, or restart the app.</translation>
    </message>
    <message>
        <source>Exception: The book could not be shown</source>
        <translation>The book could not be shown.</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Error: </translation>
    </message>
    <message>
        <source>Buku ini sedang dipakai oleh proses lain. Tunggu sebentar, lalu buka lagi.</source>
        <translation>Another program is using this book. Wait a moment, then open it again.</translation>
    </message>
    <message>
        <source>Kunci buku ini tidak ditemukan di perangkat. Unduh ulang buku ini.</source>
        <translation>This book&apos;s key is missing from this device. Download the book again.</translation>
    </message>
    <message>
        <source>Buku ini rusak atau tidak dapat dibuka.</source>
        <translation>This book is damaged or cannot be opened.</translation>
    </message>
    <message>
        <source>Sebagian berkas buku berubah sejak diunduh.</source>
        <translation>Part of the book&apos;s file has changed since it was downloaded.</translation>
    </message>
    <message>
        <source>Unduh ulang</source>
        <translation>Download Again</translation>
    </message>
    <message>
        <source>Mengunduh ulang buku…</source>
        <translation>Downloading the book again…</translation>
    </message>
    <message>
        <source>Tidak ada koneksi internet. Sambungkan perangkat ke internet, lalu tekan Unduh ulang lagi.</source>
        <translation>No internet connection. Connect this device to the internet, then press Download Again once more.</translation>
    </message>
    <message>
        <source>Buku belum berhasil diunduh ulang. Periksa koneksi internet, lalu coba lagi.</source>
        <translation>The book could not be downloaded again. Check the internet connection, then try again.</translation>
    </message>
    <message>
        <source>Menyiapkan sinkronisasi buku…</source>
        <translation>Getting ready to sync your books…</translation>
    </message>
    <message>
        <source>Mengunduh buku %1 dari %2</source>
        <translation>Downloading book %1 of %2</translation>
    </message>
    <message>
        <source>Mengunduh buku %1 dari %2 (%3%)</source>
        <translation>Downloading book %1 of %2 (%3%)</translation>
    </message>
    <message>
        <source>Sinkronisasi buku gagal.</source>
        <translation>Syncing your books failed.</translation>
    </message>
    <message numerus="yes">
        <source>Sinkronisasi belum lengkap: %n buku gagal diunduh.</source>
        <translation>
            <numerusform>Sync incomplete: %n book could not be downloaded.</numerusform>
            <numerusform>Sync incomplete: %n books could not be downloaded.</numerusform>
        </translation>
    </message>
    <message>
        <source>Sinkronisasi buku selesai.</source>
        <translation>Your books are synced.</translation>
    </message>
    <message>
        <source>Coba Lagi</source>
        <translation>Try Again</translation>
    </message>
    <message>
        <source>Tutup</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Nomor halaman; ketik lalu tekan Enter untuk pindah (%1)</source>
        <translation>Page number; type one and press Enter to go there (%1)</translation>
    </message>
    <message>
        <source>/ %1</source>
        <translation>/ %1</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Perbesar</source>
        <translation>Zoom In</translation>
    </message>
    <message>
        <source>Perkecil</source>
        <translation>Zoom Out</translation>
    </message>
    <message>
        <source>Sesuaikan lebar</source>
        <translation>Fit Width</translation>
    </message>
    <message>
        <source>Satu halaman penuh</source>
        <translation>Fit Page</translation>
    </message>
    <message>
        <source>Warna halaman</source>
        <translation>Page Color</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Malam</source>
        <translation>Night</translation>
    </message>
    <message>
        <source>Sepia</source>
        <translation>Sepia</translation>
    </message>
    <message>
        <source>Cari di buku</source>
        <translation>Search the book</translation>
    </message>
    <message>
        <source>Daftar isi</source>
        <translation>Contents</translation>
    </message>
    <message>
        <source>Halaman ini tidak dapat ditampilkan</source>
        <translation>This page cannot be shown</translation>
    </message>
    <message>
        <source>Daftar isi buku ini rusak</source>
        <translation>This book&apos;s table of contents is damaged</translation>
    </message>
    <message>
        <source>Lainnya</source>
        <translation>More</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Mencari…</source>
        <translation>Searching…</translation>
    </message>
    <message>
        <source>Tidak ditemukan</source>
        <translation>Not found</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>Hasil sebelumnya</source>
        <translation>Previous match</translation>
    </message>
    <message>
        <source>Hasil berikutnya</source>
        <translation>Next match</translation>
    </message>
    <message>
        <source>Tutup pencarian</source>
        <translation>Close search</translation>
    </message>
    <message>
        <source>Terakhir dibaca sampai halaman %1.</source>
        <translation>You last read up to page %1.</translation>
    </message>
    <message>
        <source>Lanjutkan di halaman %1</source>
        <translation>Continue on page %1</translation>
    </message>
    <message>
        <source>hampir jatuh tempo</source>
        <translation>due soon</translation>
    </message>
    <message>
        <source>Sinkronisasi buku</source>
        <translation>Book synchronisation</translation>
    </message>
    <message>
        <source>Hasil %1 dari %2, halaman %3</source>
        <translation>Result %1 of %2, page %3</translation>
    </message>
    <message>
        <source>Tutup tawaran lanjut membaca</source>
        <translation>Close the offer to continue reading</translation>
    </message>
    <message>
        <source>Nomor halaman</source>
        <translation>Page number</translation>
    </message>
    <message>
        <source>Halaman %1 dari %2</source>
        <translation>Page %1 of %2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Halaman buku</source>
        <translation>Book page</translation>
    </message>
    <message>
        <source>Tombol pintas</source>
        <translation>Keyboard shortcuts</translation>
    </message>
    <message>
        <source>Bacakan</source>
        <translation>Read aloud</translation>
    </message>
    <message>
        <source>Jeda</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Lanjutkan membacakan</source>
        <translation>Resume reading aloud</translation>
    </message>
    <message>
        <source>Berhenti membacakan</source>
        <translation>Stop reading aloud</translation>
    </message>
    <message>
        <source>Kecepatan membaca</source>
        <translation>Reading speed</translation>
    </message>
    <message>
        <source>Pelan</source>
        <translation>Slow</translation>
    </message>
    <message>
        <source>Biasa</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Cepat</source>
        <translation>Fast</translation>
    </message>
    <message>
        <source>Sangat cepat</source>
        <translation>Very fast</translation>
    </message>
    <message>
        <source>Membacakan halaman %1</source>
        <translation>Reading page %1 aloud</translation>
    </message>
    <message>
        <source>Dijeda di halaman %1</source>
        <translation>Paused on page %1</translation>
    </message>
    <message>
        <source>Selesai dibacakan.</source>
        <translation>Read to the end.</translation>
    </message>
    <message>
        <source>Tidak ada mesin suara di komputer ini, jadi buku tidak dapat dibacakan.</source>
        <translation>There is no speech engine on this computer, so the book cannot be read aloud.</translation>
    </message>
    <message>
        <source>Di mana saja:
F1: daftar tombol ini
Alt+Kiri: kembali
Ctrl+Shift+O: rak buku offline
Tab dan Shift+Tab: pindah antarkontrol; Enter atau Spasi: tekan tombol

Di rak buku:
Panah: pilih buku; Enter: buka buku
Ketik di kolom cari untuk menyaring judul atau penulis

Di pembaca:
Page Down, Page Up, Kanan, Kiri, Spasi: halaman berikut atau sebelumnya
Home dan End: halaman pertama dan terakhir; Ctrl+G: ke halaman
Ctrl+F: cari; F3 dan Shift+F3: hasil berikut dan sebelumnya; Esc: tutup pencarian
Ctrl+Plus, Ctrl+Minus, Ctrl+0: perbesar, perkecil, ukuran asli
Ctrl+1 dan Ctrl+2: sesuaikan lebar, satu halaman penuh
Ctrl+M: warna halaman; F4: daftar isi
Shift+panah, Shift+Home, Shift+End: pilih teks; Ctrl+C: salin
Ctrl+Shift+U: bacakan atau berhenti; Ctrl+Shift+P: jeda atau lanjutkan</source>
        <translation>Everywhere:
F1: this list of keys
Alt+Left: back
Ctrl+Shift+O: the offline bookshelf
Tab and Shift+Tab: move between controls; Enter or Space: press a button

On the bookshelf:
Arrows: choose a book; Enter: open the book
Type in the search field to filter by title or author

In the reader:
Page Down, Page Up, Right, Left, Space: next or previous page
Home and End: first and last page; Ctrl+G: go to a page
Ctrl+F: search; F3 and Shift+F3: next and previous result; Esc: close the search
Ctrl+Plus, Ctrl+Minus, Ctrl+0: zoom in, zoom out, actual size
Ctrl+1 and Ctrl+2: fit width, whole page
Ctrl+M: page colour; F4: table of contents
Shift+arrows, Shift+Home, Shift+End: select text; Ctrl+C: copy
Ctrl+Shift+U: read aloud or stop; Ctrl+Shift+P: pause or resume</translation>
    </message>
</context>
</TS>
