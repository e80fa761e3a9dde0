/*
 * Builds complete HTML pages as strings from data the caller has already looked up, and keeps no
 * state between calls. Each page function puts its body together from small helpers and hands it
 * to layout(), which adds the head, style, navigation bar and script. Data is escaped at the point
 * where it joins the markup, so callers pass plain text, while layout() takes the body as finished
 * HTML. The address builders must stay in step with the routes the server registers, because links
 * and forms are made from them.
 */
#include "web/web_pages.h"

#include "web/html_text.h"

#include <string_view>

namespace kovalin::demo {

namespace webpath {

std::string reader(const std::string &contentCode)
{
    // Encoding keeps the code within one path segment: "a b" gives
    // "/webapp/public/reader/a%20b/0". The trailing "/0" is part of the route's pattern, and an
    // address without it would get the 404 page.
    return "/webapp/public/reader/" + encodeUriComponent(contentCode) + "/0";
}

std::string content(const std::string &contentCode)
{
    // Must keep the form of the PDF route, one segment followed by ".pdf", or the reader's frame
    // would load the 404 page.
    return "/webapp/public/content/" + encodeUriComponent(contentCode) + ".pdf";
}

std::string cover(const std::string &contentCode)
{
    // This address lies outside the web application's two folders, so its catch-all for unknown
    // pages does not answer it.
    return "/covers/" + encodeUriComponent(contentCode) + ".jpg";
}

} // namespace webpath

namespace {

// Goes into the style element without escaping, so it must not contain a closing style tag. The
// class names here are repeated as plain strings in the builders below, and a rename has to be
// made in both places.
constexpr std::string_view style = R"(
:root{--accent:#673ab7;--accent-dark:#512da8;--accent-soft:#ede7f6;--ink:#212121;--muted:#616161;--paper:#f6f4fa}
*{box-sizing:border-box}
body{margin:0;font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",Ubuntu,sans-serif;color:var(--ink);background:var(--paper);line-height:1.5}
header.bar{display:flex;flex-wrap:wrap;align-items:center;gap:8px 24px;padding:12px 24px;background:var(--accent);color:#fff}
header.bar a{color:#fff;text-decoration:none}
header.bar a:hover{text-decoration:underline}
.brand{font-weight:700;font-size:1.15rem;margin-right:auto}
nav{display:flex;flex-wrap:wrap;align-items:center;gap:16px}
.who{opacity:.85}
main{max-width:1040px;margin:0 auto;padding:24px}
h1{font-size:1.6rem;margin:0 0 12px}
.card{background:#fff;border-radius:12px;box-shadow:0 1px 3px rgba(0,0,0,.12);padding:20px;margin-bottom:16px}
.notice{border-left:4px solid var(--accent)}
.error{color:#c62828;font-weight:600}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(232px,1fr));gap:16px}
.book{display:flex;flex-direction:column;gap:6px;padding:12px;margin:0}
.book .button{padding:8px 12px}
.book img{width:100%;aspect-ratio:2/3;object-fit:cover;border-radius:8px;background:var(--accent-soft)}
.title{font-weight:600}
.author,.muted{color:var(--muted);font-size:.9rem}
.actions{display:flex;flex-wrap:wrap;align-items:center;gap:8px;margin-top:auto;padding-top:6px}
.button{display:inline-block;border:0;border-radius:8px;padding:8px 16px;font:inherit;font-weight:600;cursor:pointer;text-decoration:none;background:var(--accent);color:#fff}
.button:hover{background:var(--accent-dark)}
.button.secondary{background:var(--accent-soft);color:var(--accent)}
.badge{display:inline-block;align-self:flex-start;border-radius:999px;padding:2px 10px;font-size:.8rem;font-weight:600}
.badge.loaned{background:var(--accent-soft);color:var(--accent)}
.badge.offline{background:#e8f5e9;color:#2e7d32}
.badge.online-only{background:#eceff1;color:#546e7a}
select{font:inherit;padding:7px 10px;border-radius:8px;border:1px solid #bdbdbd;background:#fff}
.sign-in{display:flex;flex-wrap:wrap;gap:8px;align-items:center}
.reader{display:block;width:100%;height:80vh;border:0;border-radius:8px;background:#fff}
form{margin:0}
.sending button{opacity:.6;cursor:progress}
)";

// A second click while a form is on its way would borrow or return twice; the flag is cleared
// when the page comes back from the history cache.
constexpr std::string_view script = R"(
document.addEventListener('submit', function (event) {
  var form = event.target;
  if (form.dataset.sent) { event.preventDefault(); return; }
  form.dataset.sent = '1';
  form.classList.add('sending');
});
window.addEventListener('pageshow', function () {
  document.querySelectorAll('form[data-sent]').forEach(function (form) {
    delete form.dataset.sent;
    form.classList.remove('sending');
  });
});
)";

// Takes plain text for all three arguments and escapes it here; text escaped beforehand would show
// "&amp;" to the reader. An empty class leaves the attribute out.
std::string link(std::string_view href, std::string_view text, std::string_view cssClass = {})
{
    std::string html = "<a";
    if (!cssClass.empty())
        html += " class=\"" + escapeHtml(cssClass) + '"';
    return html + " href=\"" + escapeHtml(href) + "\">" + escapeHtml(text) + "</a>";
}

// The title and the user's name are escaped here, but the body is inserted as it is, so whoever
// builds the body must already have escaped the data in it.
std::string layout(std::string_view title, const std::optional<WebUser> &user, const std::string &body)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"id\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    html += escapeHtml(title);
    html += " · Perpustakaan Demo</title>\n<style>";
    html += style;
    html += "</style>\n</head>\n<body>\n<header class=\"bar\">";
    html += link(webpath::start, "Perpustakaan Demo", "brand");
    html += "<nav>";
    html += link(webpath::start, "Beranda");
    html += link(webpath::catalogue, "Katalog");
    html += link(webpath::bookshelf, "Rak Buku");
    // The user alone decides between name with sign-out link and sign-in link, so a page that
    // passes nullopt shows the signed-out bar whatever cookie the browser holds.
    if (user) {
        html += "<span class=\"who\">" + escapeHtml(user->name) + "</span>";
        html += link(webpath::logout, "Keluar");
    } else {
        html += link(webpath::login, "Masuk");
    }
    html += "</nav></header>\n<main>\n";
    html += body;
    html += "\n</main>\n<script>";
    // Added to each page at the end of the body. It listens on the document, so it covers all
    // forms on the page without any setup of their own.
    html += script;
    html += "</script>\n</body>\n</html>\n";
    return html;
}

std::string signInForm(const std::vector<WebUser> &users, const std::optional<WebUser> &current)
{
    // The select's name, "user", is the parameter the sign-in handler reads, and each option's
    // value is the member's code in decimal, which that handler parses back.
    std::string html = "<form class=\"sign-in\" method=\"post\" action=\"" + escapeHtml(webpath::login)
                       + "\"><label for=\"user\">Pengguna</label><select id=\"user\" name=\"user\">";
    for (const WebUser &user : users) {
        const std::string code = std::to_string(user.code);
        // The current user is matched by code, not by name. With no current user no option is
        // marked, and the browser shows the first one.
        html += "<option value=\"" + code + '"' + (current && current->code == user.code ? " selected" : "") + '>'
                + escapeHtml(user.name) + " (" + code + ")</option>";
    }
    return html + "</select><button type=\"submit\" class=\"button\" id=\"sign-in\">Masuk</button></form>";
}

std::string hiddenCodeForm(std::string_view action, const std::string &contentCode, std::string_view label,
                           std::string_view buttonClass)
{
    // Borrowing and returning change data, so they are sent by POST from a form instead of a link.
    // The field name "content_code" is what the loan handler looks up.
    return "<form method=\"post\" action=\"" + escapeHtml(action)
           + "\"><input type=\"hidden\" name=\"content_code\" value=\"" + escapeHtml(contentCode)
           + "\"><button type=\"submit\" class=\"" + escapeHtml(buttonClass) + "\">" + escapeHtml(label)
           + "</button></form>";
}

std::string coverImage(const Book &book)
{
    // Two encodings apply in order: the code is percent-encoded for the address, then the address
    // is escaped for the attribute. Lazy loading spares the browser covers that are not yet in
    // view.
    return "<img src=\"" + escapeHtml(webpath::cover(book.contentCode)) + "\" alt=\"Sampul " + escapeHtml(book.title)
           + "\" loading=\"lazy\">";
}

std::string bookHeading(const Book &book)
{
    // Both fields are escaped here, so a title such as "A < B" appears as written instead of
    // opening a tag.
    return "<div class=\"title\">" + escapeHtml(book.title) + "</div><div class=\"author\">" + escapeHtml(book.author)
           + "</div>";
}

// Heading and text are shown literally, so markup passed in them would appear as characters. The
// last two arguments become the address and the label of the single button.
std::string message(std::string_view heading, std::string_view text, std::string_view href, std::string_view action)
{
    return "<section class=\"card\"><h1>" + escapeHtml(heading) + "</h1><p>" + escapeHtml(text)
           + "</p><div class=\"actions\">" + link(href, action, "button") + "</div></section>";
}

} // namespace

std::string startPage(const std::vector<WebUser> &users, const std::optional<WebUser> &user)
{
    std::string body =
        "<section class=\"card\"><h1>Selamat datang di Perpustakaan Demo</h1>"
        "<p>Pinjam buku digital dari katalog dan baca di Kovalin Edu, juga saat tidak terhubung ke internet.</p>";
    // The section opened above stays open through both branches and is closed after them, so a new
    // branch must not close it.
    if (user) {
        body += "<p>Anda masuk sebagai <strong>" + escapeHtml(user->name) + "</strong> (" + std::to_string(user->code)
                + ").</p>";
        body += "<div class=\"actions\">" + link(webpath::bookshelf, "Rak Buku", "button")
                + link(webpath::catalogue, "Katalog", "button secondary")
                + link(webpath::logout, "Keluar", "button secondary") + "</div>";
    } else {
        // Nobody is signed in on this branch, so the form gets no current user and preselects
        // nothing.
        body += "<p>Masuk sebagai salah satu pengguna demo untuk meminjam buku.</p>" + signInForm(users, std::nullopt);
        body += "<div class=\"actions\">" + link(webpath::catalogue, "Katalog", "button secondary")
                + link(webpath::bookshelf, "Rak Buku", "button secondary") + "</div>";
    }
    body += "</section>";
    return layout("Beranda", user, body);
}

std::string loginPage(const std::vector<WebUser> &users, const std::optional<WebUser> &user, bool refusedUser)
{
    std::string body = "<section class=\"card\"><h1>Masuk</h1>";
    // This can appear together with the line on the current user: a signed-in browser that posts
    // an unknown code keeps its session and sees both.
    if (refusedUser)
        body += "<p class=\"error\">Pengguna itu tidak dikenal. Pilih salah satu pengguna demo.</p>";
    if (user)
        body += "<p>Saat ini Anda masuk sebagai <strong>" + escapeHtml(user->name) + "</strong>.</p>";
    // The current user is passed on so that the form opens with that member already selected.
    body += "<p>Pilih pengguna demo.</p>" + signInForm(users, user) + "</section>";
    return layout("Masuk", user, body);
}

std::string cataloguePage(const std::optional<WebUser> &user, const std::vector<CatalogueEntry> &books,
                          const Book *justBorrowed)
{
    std::string body;
    // The pointer is null on an ordinary visit. The notice comes before the heading, so a borrower
    // sees the way to the reader first.
    if (justBorrowed) {
        body += "<section class=\"card notice\" id=\"borrowed\"><strong>" + escapeHtml(justBorrowed->title)
                + "</strong> berhasil dipinjam. " + link(webpath::reader(justBorrowed->contentCode), "Baca sekarang")
                + " · " + link(webpath::bookshelf, "Rak Buku") + "</section>";
    }
    body += "<h1>Katalog</h1>";
    if (!user)
        body += "<p class=\"muted\">" + link(webpath::login, "Masuk") + " untuk meminjam buku.</p>";
    body += "<div class=\"grid\">";
    for (const CatalogueEntry &entry : books) {
        // The pointer is used without a check, so the caller must fill in a book for each entry.
        const Book &book = *entry.book;
        body += "<article class=\"card book\" data-code=\"" + escapeHtml(book.contentCode) + "\">" + coverImage(book)
                + bookHeading(book) + "<div class=\"actions\">";
        // Three cases share the action area: without a user the borrow button is a plain link to
        // sign-in, a borrowed book gets a badge and a reading link, and the rest get the form that
        // posts the loan.
        if (!user)
            body += link(webpath::login, "Pinjam", "button");
        else if (entry.borrowed)
            body += "<span class=\"badge loaned\">Dipinjam</span>"
                    + link(webpath::reader(book.contentCode), "Baca", "button secondary");
        else
            body += hiddenCodeForm(webpath::borrow, book.contentCode, "Pinjam", "button");
        body += "</div></article>";
    }
    body += "</div>";
    return layout("Katalog", user, body);
}

std::string bookshelfPage(const std::optional<WebUser> &user, const std::vector<ShelfEntry> &loans,
                          const std::optional<std::vector<std::string>> &downloaded)
{
    std::string body = "<h1>Rak Buku</h1>";
    // Returns early, so the loans and the offline list are not looked at without a user, even if
    // the address carried them.
    if (!user) {
        body += "<section class=\"card\"><p>Masuk untuk melihat buku yang Anda pinjam.</p><div class=\"actions\">"
                + link(webpath::login, "Masuk", "button") + "</div></section>";
        return layout("Rak Buku", user, body);
    }
    if (downloaded) {
        std::string codes;
        // The separator is added only once codes holds something, so "A" and "B" give "A, B". Each
        // code is escaped by itself, as the list comes from the request and may name books the
        // catalogue lacks.
        for (const std::string &code : *downloaded)
            codes += (codes.empty() ? "" : ", ") + escapeHtml(code);
        body += "<section class=\"card notice\" id=\"downloaded-books\">"
                + (codes.empty() ? std::string("Belum ada buku yang tersedia offline di perangkat ini.")
                                 : "Tersedia offline di perangkat ini: " + codes)
                + "</section>";
    }
    // Placed after the offline notice, so a reader who has no loans still sees which books the
    // device holds.
    if (loans.empty()) {
        body += "<section class=\"card\"><p>Belum ada buku yang Anda pinjam.</p><div class=\"actions\">"
                + link(webpath::catalogue, "Lihat katalog", "button") + "</div></section>";
        return layout("Rak Buku", user, body);
    }
    body += "<div class=\"grid\">";
    for (const ShelfEntry &entry : loans) {
        const Book &book = *entry.book;
        // The article tag is left open here, because the offline attribute may still follow; the
        // ">" is added further down with the cover.
        body += "<article class=\"card book\" data-code=\"" + escapeHtml(book.contentCode) + '"';
        bool offline = false;
        if (downloaded) {
            // Compares whole codes, so "B1" does not match "B10". With no downloads in the list
            // the flag stays false and the book counts as online only.
            for (const std::string &code : *downloaded)
                offline |= code == book.contentCode;
            // The attribute appears only when the device reported its downloads, which keeps "no"
            // distinct from not known. The std::string is needed because two character pointers
            // cannot be added.
            body += std::string(" data-offline=\"") + (offline ? "yes" : "no") + '"';
        }
        body += '>' + coverImage(book) + bookHeading(book) + "<div class=\"muted\">Kembalikan sebelum "
                + escapeHtml(entry.dueDate) + "</div>";
        // The badge follows the same condition and flag as the attribute, so what the reader sees
        // and what a script reads agree.
        if (downloaded) {
            body += offline ? "<span class=\"badge offline\">Tersedia offline</span>"
                            : "<span class=\"badge online-only\">Hanya online</span>";
        }
        // The return form is offered for each loan listed, and the second-click guard in the
        // script covers it as well.
        body += "<div class=\"actions\">" + link(webpath::reader(book.contentCode), "Baca", "button")
                + hiddenCodeForm(webpath::giveBack, book.contentCode, "Kembalikan", "button secondary")
                + "</div></article>";
    }
    body += "</div>";
    return layout("Rak Buku", user, body);
}

std::string readerPage(const std::optional<WebUser> &user, const Book &book, ReaderAccess access)
{
    // Title, author, publisher and year are shown whatever the access is; only what follows
    // depends on it.
    std::string body = "<section class=\"card\"><h1>" + escapeHtml(book.title) + "</h1><p class=\"author\">"
                       + escapeHtml(book.author) + " · " + escapeHtml(book.publisher) + " · "
                       + std::to_string(book.year) + "</p>";
    // There is no default case, so a value added to the enumeration would give a page with the
    // heading alone until it gets a case here.
    switch (access) {
    case ReaderAccess::Granted:
        // The frame makes its own request for the PDF, and that request checks the session and the
        // loan again, so a page left open after the book is returned cannot load it anew.
        body += "<iframe class=\"reader\" src=\"" + escapeHtml(webpath::content(book.contentCode)) + "\" title=\""
                + escapeHtml(book.title) + "\"></iframe>";
        break;
    case ReaderAccess::NotSignedIn:
        body += "<p>Masuk untuk membaca buku ini.</p><div class=\"actions\">" + link(webpath::login, "Masuk", "button")
                + "</div>";
        break;
    case ReaderAccess::NotBorrowed:
        body += "<p>Anda belum meminjam buku ini. Pinjam dulu dari katalog untuk membacanya.</p><div class=\"actions\">"
                + link(webpath::catalogue, "Ke Katalog", "button") + "</div>";
        break;
    }
    body += "</section>";
    return layout(book.title, user, body);
}

std::string contentRefusedPage(const std::optional<WebUser> &user)
{
    // The user decides both the wording and the way out: the shelf for someone signed in, the
    // sign-in page otherwise. The HTTP status is set by the caller.
    return layout(
        "Tidak dapat dibuka", user,
        user ? message("Buku tidak dapat dibuka", "Buku ini tidak sedang Anda pinjam.", webpath::bookshelf, "Rak Buku")
             : message("Buku tidak dapat dibuka", "Masuk untuk membaca buku ini.", webpath::login, "Masuk"));
}

std::string signInLinkInvalidPage()
{
    // The link identified nobody, so no user is passed and the bar offers sign-in, as does the
    // button.
    return layout("Tautan tidak berlaku", std::nullopt,
                  message("Tautan masuk tidak berlaku",
                          "Tautan ini sudah kedaluwarsa atau tidak sah. Silakan masuk lagi.", webpath::login, "Masuk"));
}

std::string loggedOutPage()
{
    // The session has been closed by the time this is shown, so the page is built without a user
    // and takes no arguments.
    return layout("Keluar", std::nullopt,
                  message("Anda telah keluar", "Sampai jumpa lagi. Anda dapat masuk kembali kapan saja.",
                          webpath::start, "Beranda"));
}

std::string notFoundPage(const std::optional<WebUser> &user, const std::string &path)
{
    // The path comes from the request, so it is escaped before being shown: "<b>" appears as text.
    // Callers may also pass a content code that was not found.
    const std::string body = "<section class=\"card\"><h1>Halaman tidak ditemukan</h1><p>Alamat <code>"
                             + escapeHtml(path) + "</code> tidak ada di perpustakaan ini.</p><div class=\"actions\">"
                             + link(webpath::start, "Beranda", "button") + "</div></section>";
    return layout("Tidak ditemukan", user, body);
}

} // namespace kovalin::demo
