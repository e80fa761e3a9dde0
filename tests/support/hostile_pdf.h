#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace kovalin::test {

// Books made to hurt a PDF engine: each is a valid enough PDF of one to a million A4 pages that
// the engine loads, and each makes one of its jobs (the outline, text, rendering, the page tree,
// the cross-reference table) take unbounded time or memory, or crash. Sizes are parameters so a
// test can choose a milder book; the defaults are the ones that hurt.

// An outline of two entries, the second naming the first as its next: walking the entries
// never ends.
QByteArray loopingOutlinePdf();
// An outline of one entry inside another, `depth` deep: a walk that recurses overflows the stack.
QByteArray deepOutlinePdf(int depth = 100'000);
// An outline of `entries` entries side by side, each pointing at page 1.
QByteArray wideOutlinePdf(int entries = 100'000);
// One page of `glyphs` characters of text in lines of a thousand, in words of Latin-1 letters
// with "kata" as every tenth word.
QByteArray manyGlyphsPdf(int glyphs = 1'000'000);
// One page of `lines` diagonal lines, each dashed in dashes of `dash` points.
QByteArray dashedLinesPdf(int lines = 1200, double dash = 0.02);
// One page that draws a form `fanOut` times, which draws another `fanOut` times, `depth` levels
// down: fanOut to the power depth lines of text at the bottom, from a file of a few KB, each of
// which the engine rasterises anew and keeps.
QByteArray nestedFormsPdf(int depth = 5, int fanOut = 10);
// `pages` pages in one flat page tree, all showing the same line of text.
QByteArray manyPagesPdf(int pages = 1'000'000);
// About `bytes` bytes of `pages` text pages, each padded by a stream it never shows, whose
// cross-reference table gives every object the offset of the next one: the engine finds the
// objects only by reading the whole file.
QByteArray brokenXrefPdf(qint64 bytes = qint64(500) << 20, int pages = 500);

} // namespace kovalin::test
