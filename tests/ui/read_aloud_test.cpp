// Reading aloud: what is spoken, in what pieces, where the view goes, and what happens without a
// voice (the reader's bar is tested with the reader). The page texts come from the real worker; the voice is a fake,
// but for the test of the system's own engine, run by its own CTest entry with the speech service in a temporary home.
#include "core/base/debug_log.h"
#include "ui/speech/text_to_speech_engine.h"
#include "ui/viewer/pdf_page_view.h"
#include "ui/viewer/read_aloud.h"

#include "fake_speech_engine.h"
#include "test_pdf.h"
#include "test_support.h"
#include "worker_book.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace kovalin;
using namespace std::chrono_literals;
using kovalin::test::PdfPage;

namespace {

// A stretch is a start and a length in the page's text, so line breaks within a sentence are still
// in the expected strings; only the blanks around a stretch are left out.
TEST(SpokenStretches, sentencesAcrossLinesWithoutTheirBlanks)
{
    struct Case {
        const char *name;
        QString text;
        int maxLength;
        QStringList expected;
    };
    // 30 words of 4 letters. With a bound of 42, eight words and the blanks between them take 39
    // characters and a ninth would make 44, so the pieces hold 8, 8, 8 and 6 words.
    const QString longSentence = QStringLiteral("kata ").repeated(30).trimmed();
    const Case cases[] = {
        {"two sentences",
         QStringLiteral("Satu kalimat. Dua kalimat!"),
         300,
         {QStringLiteral("Satu kalimat."), QStringLiteral("Dua kalimat!")}},
        {"a sentence over two lines is one",
         QStringLiteral("  Buku ini\r\nberisi kisah. Lalu\nselesai"),
         300,
         {QStringLiteral("Buku ini\r\nberisi kisah."), QStringLiteral("Lalu\nselesai")}},
        {"a title, its byline and a heading stand alone",
         QStringLiteral("Lentera di Delta\nkarya Ardan Solvira\nPenerbit Demo, 2015\nBab 1\n"
                        "Ini halaman pertama sebuah buku contoh yang panjang barisnya\nlalu berlanjut di sini."),
         300,
         {QStringLiteral("Lentera di Delta\nkarya Ardan Solvira"), QStringLiteral("Penerbit Demo, 2015"),
          QStringLiteral("Bab 1"),
          QStringLiteral("Ini halaman pertama sebuah buku contoh yang panjang barisnya\nlalu berlanjut di sini.")}},
        {"nothing but blanks and marks", QStringLiteral(" ... \n - \r\n "), 300, {}},
        {"a long sentence is cut between words",
         longSentence,
         42,
         {QStringLiteral("kata ").repeated(8).trimmed(), QStringLiteral("kata ").repeated(8).trimmed(),
          QStringLiteral("kata ").repeated(8).trimmed(), QStringLiteral("kata ").repeated(6).trimmed()}},
        {"a word longer than the bound is cut where it must",
         QStringLiteral("abcdefghij kl"),
         4,
         {QStringLiteral("abcd"), QStringLiteral("efgh"), QStringLiteral("ij"), QStringLiteral("kl")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList found;
        for (const TextStretch &stretch : spokenStretches(c.text, c.maxLength)) {
            // In the last case "ij" and "kl" stay apart because with their blank they are 5
            // characters, one over the bound of 4.
            EXPECT_LE(stretch.length, c.maxLength);
            found.append(c.text.mid(stretch.start, stretch.length));
        }
        EXPECT_EQ(found, c.expected);
    }
}

// A hyphen at the end of a line is kept and the break after it dropped, so the word is heard as
// one. Other breaks and runs of blanks become a single space, and a hyphen between blanks stays as
// it is.
TEST(SpokenStretches, theVoiceHearsWholeWordsAndOneLine)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Mereka ber-\nsama pergi."), QStringLiteral("Mereka ber-sama pergi.")},
        {QStringLiteral("satu\r\ndua   tiga"), QStringLiteral("satu dua tiga")},
        {QStringLiteral("Jakarta-\r\nBandung"), QStringLiteral("Jakarta-Bandung")},
        {QStringLiteral("satu - dua"), QStringLiteral("satu - dua")},
    };
    for (const auto &[stretch, spoken] : cases) {
        SCOPED_TRACE(stretch.toStdString());
        EXPECT_EQ(spokenForm(stretch), spoken);
    }
}

// Two sentences on page 1, none on page 2, one on page 3.
QByteArray sentencesBook()
{
    QList<PdfPage> pages(3);
    // The full stops keep the two lines apart as sentences; pages[1] is left as made, without
    // lines.
    pages[0].lines = {QStringLiteral("Satu dua tiga."), QStringLiteral("Empat lima enam.")};
    pages[2].lines = {QStringLiteral("Tujuh delapan.")};
    return test::pdf(pages);
}

// Tests make their ReadAloud as a local, so it goes before the engine and the view it works with.
// The book is declared before the view and outlives it.
struct Reading : ::testing::Test {
    explicit Reading(const QByteArray &pdf = sentencesBook()) : book(pdf)
    {
        // ASSERT cannot be used in a constructor, so a book that fails to open is recorded here
        // and the test body still runs.
        EXPECT_TRUE(book.waitUntilOpen());
        view.resize(600, 400);
        view.setDocument(&book.document);
        view.show();
    }
    ~Reading() override { view.setDocument(nullptr); }
    bool saidCount(int count)
    {
        // Waits for at least this many texts, then wants exactly as many: with three said,
        // saidCount(2) is false. A sentence spoken too early fails the test just as a missing one
        // does.
        return test::waitUntil([&] { return engine.said.size() >= count; }, 20s) && engine.said.size() == count;
    }

    test::WorkerBook book;
    PdfPageView view;
    test::FakeSpeechEngine engine;
};

TEST_F(Reading, sentenceBySentenceMarkedInTheViewPagesTurningToTheBooksEnd)
{
    ReadAloud reader(&engine, view);
    QSignalSpy ended(&reader, &ReadAloud::ended);
    reader.start();
    EXPECT_EQ(reader.state(), ReadAloud::State::Reading);
    ASSERT_TRUE(saidCount(1));
    EXPECT_EQ(engine.said.last(), QStringLiteral("Satu dua tiga."));
    // The sentence spoken is marked where the engine has it on the page.
    ASSERT_TRUE(test::waitUntil([&] { return !view.spokenBounds().isEmpty(); }, 20s));
    // spoken() holds offsets in the text of the page being read, here page 0, and they must cut
    // out the very sentence the voice was given.
    EXPECT_EQ(book.document.text(0)->mid(reader.spoken().start, reader.spoken().length),
              QStringLiteral("Satu dua tiga."));

    // The end of one sentence is what brings the next, so the test sets the pace by finishing each
    // by hand.
    engine.finishSaying();
    ASSERT_TRUE(saidCount(2));
    EXPECT_EQ(engine.said.last(), QStringLiteral("Empat lima enam."));
    // Page 2 has nothing to say: the view is taken on to page 3.
    engine.finishSaying();
    ASSERT_TRUE(saidCount(3));
    EXPECT_EQ(engine.said.last(), QStringLiteral("Tujuh delapan."));
    EXPECT_EQ(reader.page(), 2);
    EXPECT_EQ(view.currentPage(), 2);
    // The current page's number could change without any scrolling, so the page must also lie
    // within the viewport.
    EXPECT_TRUE(view.pageRect(2).intersects(view.viewport()->rect()));

    engine.finishSaying();
    // No wait here: the end of the last sentence closes the reading at once, and the mark goes
    // with it.
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(reader.state(), ReadAloud::State::Off);
    EXPECT_TRUE(view.spokenBounds().isEmpty());
}

TEST_F(Reading, pauseResumeAndStopReachTheVoiceAndNothingIsSaidAfterAStop)
{
    ReadAloud reader(&engine, view);
    // Paused before the page's text came: nothing is said until reading resumes.
    reader.start();
    reader.pause();
    EXPECT_EQ(reader.state(), ReadAloud::State::Paused);
    ASSERT_TRUE(test::waitUntil([&] { return book.document.text(0) != nullptr; }, 20s));
    // Deliver what is still queued, so that the silence is a result and not just a text that has
    // not reached the reader yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(engine.said.isEmpty());
    reader.resume();
    ASSERT_TRUE(saidCount(1));

    reader.pause();
    EXPECT_EQ(engine.state(), SpeechEngine::State::Paused);
    reader.resume();
    EXPECT_EQ(engine.state(), SpeechEngine::State::Speaking);

    reader.setRate(0.4);
    EXPECT_DOUBLE_EQ(engine.rate(), 0.4);

    // Compared with the count before, since the engine may have been stopped earlier in the
    // reading.
    const int stops = engine.stops;
    reader.stop();
    EXPECT_EQ(engine.stops, stops + 1);
    EXPECT_EQ(reader.state(), ReadAloud::State::Off);
    // The voice's news of the text it was stopped in brings nothing more.
    engine.finishSaying();
    QCoreApplication::processEvents();
    // "Empat lima enam." would be the second text if the late news were still heeded.
    EXPECT_EQ(engine.said.size(), 1);
}

TEST_F(Reading, startsAtTheSentenceOfTheKeyboardsCaret)
{
    view.setFocus();
    // The caret needs the page's text; the keyboard asks for it.
    QKeyEvent shiftRight(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
    QApplication::sendEvent(&view, &shiftRight);
    ASSERT_TRUE(test::waitUntil([&] { return !view.pageText().isEmpty(); }, 20s));
    // The caret is put inside the second sentence, not at its start: reading goes back to "Empat"
    // and leaves out the first sentence.
    view.setCaret(int(view.pageText().indexOf(QStringLiteral("lima"))));
    ReadAloud reader(&engine, view);
    reader.start();
    ASSERT_TRUE(saidCount(1));
    EXPECT_EQ(engine.said.last(), QStringLiteral("Empat lima enam."));
}

TEST_F(Reading, withoutAVoiceNothingStartsAndAVoiceLostEndsTheReading)
{
    // A null engine is allowed and means that there is no voice; start() reports it at once.
    ReadAloud voiceless(nullptr, view);
    QSignalSpy unavailable(&voiceless, &ReadAloud::unavailable);
    voiceless.start();
    EXPECT_EQ(unavailable.count(), 1);
    EXPECT_EQ(voiceless.state(), ReadAloud::State::Off);

    ReadAloud reader(&engine, view);
    QSignalSpy lost(&reader, &ReadAloud::unavailable);
    reader.start();
    ASSERT_TRUE(saidCount(1));
    engine.failForGood();
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(reader.state(), ReadAloud::State::Off);
    // The loss is remembered: another start reports it again instead of reading in silence.
    reader.start();
    EXPECT_EQ(lost.count(), 2);
}

struct SilentBook : Reading {
    SilentBook() : Reading(test::pdf(QList<PdfPage>(40))) {}
};

TEST_F(SilentBook, aBookWithoutTextStopsAfterAFewPagesInsteadOfLeafingThroughItAll)
{
    ReadAloud reader(&engine, view);
    QSignalSpy ended(&reader, &ReadAloud::ended);
    reader.start();
    ASSERT_TRUE(test::waitUntil([&] { return ended.count() == 1; }, 30s));
    EXPECT_TRUE(engine.said.isEmpty());
    // Pages count from 0, so a limit of 5 silent pages would end the reading on page 4. The book
    // has to be longer than the limit, or this could not tell the limit from the book's end.
    EXPECT_EQ(reader.page(), ReadAloud::kMostSilentPages - 1);
}

// The system's voice, reached for real: run by the speech_engine test in a home of its own where
// the speech service plays into nothing.
TEST(SystemVoice, theSpeechServiceIsReachedAndSpeaksASentenceToItsEnd)
{
    if (qEnvironmentVariable("KOVALIN_TEST_SPEECH") != QStringLiteral("1"))
        GTEST_SKIP() << "run by the speech_engine test, with the speech service in a temporary home";
    test::LogCapture capture;
    TextToSpeechEngine engine(capture.log());
    engine.setLanguage(QLocale(QLocale::Indonesian));
    QSignalSpy finished(&engine, &SpeechEngine::finished);
    // Speaking is passed on the way back to Ready, so the states are collected as they come
    // instead of looked at afterwards.
    QList<SpeechEngine::State> states;
    QObject::connect(&engine, &SpeechEngine::stateChanged, &engine,
                     [&states](SpeechEngine::State state) { states.append(state); });
    engine.say(QStringLiteral("Satu dua tiga."));
    // Ending on Unavailable too makes a missing voice fail at once, with the log, and not after a
    // minute.
    ASSERT_TRUE(test::waitUntil(
        [&] { return finished.count() == 1 || engine.state() == SpeechEngine::State::Unavailable; }, 60s));
    EXPECT_EQ(finished.count(), 1) << capture.all().toStdString();
    EXPECT_TRUE(states.contains(SpeechEngine::State::Speaking));
    EXPECT_EQ(engine.state(), SpeechEngine::State::Ready);
}

// Where the service has no sound output it takes the text and never ends it: the engine gives up
// on it and the reader says there is no voice, instead of showing a reading that never comes.
TEST(SystemVoice, aServiceThatNeverSpeaksToTheEndIsTakenForNoVoice)
{
    if (qEnvironmentVariable("KOVALIN_TEST_SPEECH") != QStringLiteral("silent"))
        GTEST_SKIP() << "run by the speech_engine_without_sound test";
    test::LogCapture capture;
    // The 3 s given to the engine are far below the 60 s the test waits, so the engine has time to
    // give up first.
    TextToSpeechEngine engine(capture.log(), {}, 3s);
    test::WorkerBook book(sentencesBook());
    ASSERT_TRUE(book.waitUntilOpen());
    PdfPageView view;
    view.setDocument(&book.document);
    ReadAloud reader(&engine, view);
    QSignalSpy unavailable(&reader, &ReadAloud::unavailable);
    reader.start();
    ASSERT_TRUE(test::waitUntil([&] { return unavailable.count() == 1; }, 60s));
    EXPECT_EQ(reader.state(), ReadAloud::State::Off);
    EXPECT_EQ(engine.state(), SpeechEngine::State::Unavailable);
    EXPECT_TRUE(capture.all().contains(QStringLiteral("did not speak a text to its end")))
        << capture.all().toStdString();
    view.setDocument(nullptr);
}

// This test has no condition on the environment, unlike the two above: a name that matches no
// engine needs no speech service.
TEST(SystemVoice, anEngineThatIsNotThereSaysSo)
{
    test::LogCapture capture;
    TextToSpeechEngine engine(capture.log(), QStringLiteral("no-such-engine"));
    engine.say(QStringLiteral("Satu."));
    ASSERT_TRUE(test::waitUntil([&] { return engine.state() == SpeechEngine::State::Unavailable; }, 20s));
    EXPECT_TRUE(capture.all().contains(QStringLiteral("Reading aloud is not available")));
}

} // namespace
