#pragma once

#include "core/platform/speech_engine.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kovalin {

class DocumentService;
class PdfPageView;

// A stretch of a page's text: its offset and length.
struct TextStretch {
    int start = 0;
    int length = 0;
    friend bool operator==(const TextStretch &, const TextStretch &) = default;
};

// The page's text cut into what is spoken at once: its sentences, each without the blanks around
// it, a sentence longer than maxLength cut between words. Line breaks do not end a sentence (a
// page's lines are not its sentences), but a short line that stands alone (a title, a heading)
// ends where it ends; stretches with no letter or digit are left out.
QList<TextStretch> spokenStretches(const QString &text, int maxLength = 300);
// What the voice is given for a stretch of a page's text: its lines joined, a word hyphenated at
// a line's end joined again at its hyphen.
QString spokenForm(const QString &stretch);

// Reads the book aloud from the page in view onward: a sentence at a time, each marked in the
// view as it is spoken and kept in sight, turning the pages as it goes and skipping pages
// without text, until the book's end or stop(). Waits on nothing: the page's text comes from the
// document's worker, the voice from the engine, both as signals.
class ReadAloud : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReadAloud)
public:
    enum class State { Off, Reading, Paused };
    Q_ENUM(State)

    // engine: nullptr where there is none; not owned, and outlives this object.
    ReadAloud(SpeechEngine *engine, PdfPageView &view, QObject *parent = nullptr);
    ~ReadAloud() override;

    State state() const { return m_state; }
    // From the keyboard's caret on the page in view (its top without one). Says unavailable()
    // instead where there is no engine.
    void start();
    void pause();
    void resume();
    void stop();
    // From -1 (slowest) to 1 (fastest), 0 being the voice's own: kept for the next reading too.
    void setRate(double rate);
    double rate() const { return m_rate; }

    // The page being read and the stretch being spoken on it (length 0 while its text is read).
    int page() const { return m_page; }
    TextStretch spoken() const;

    // Pages in a row without text after which reading stops rather than leafing on.
    static constexpr int kMostSilentPages = 10;

Q_SIGNALS:
    void stateChanged(kovalin::ReadAloud::State state);
    // Reading could not start or go on: there is no speech engine.
    void unavailable();
    // Nothing more to read: the book's end, or too many pages without text.
    void ended();
    // The page being read changed (the view is taken there).
    void pageChanged(int page);

private:
    void setState(State state);
    void readPage();
    void pageTextReady(int page);
    void sayCurrent();
    void stretchSpoken();
    void nextPage();
    void engineStateChanged(SpeechEngine::State state);
    void watchDocument();

    QPointer<SpeechEngine> m_engine;
    PdfPageView &m_view;
    QPointer<DocumentService> m_document;
    QList<QMetaObject::Connection> m_documentConnections;
    State m_state = State::Off;
    double m_rate = 0.0;
    int m_page = 0;
    // Where on the first page reading starts, as an offset into its text.
    int m_from = 0;
    QList<TextStretch> m_stretches;
    int m_index = -1;
    // The page's text is being read by the worker.
    bool m_waitingForText = false;
    // A stretch is ready but reading is paused: it is said on resume().
    bool m_sayOnResume = false;
    int m_silentPages = 0;
};

} // namespace kovalin
