/*
 * Reads texts aloud through QTextToSpeech on a worker thread, so that slow engine calls do not
 * hold up the caller. TextToSpeechEngine keeps the state the program sees and posts each request
 * to Voice, which owns Qt's engine in the worker; Voice answers with signals that are queued back.
 * Each text has a number that travels both ways, and news with an outdated number is dropped. The
 * m_silence timer limits how long a text may take. A failure or a timeout leads to Unavailable,
 * which the engine does not leave again.
 */
#include "ui/speech/text_to_speech_engine.h"

#include "core/base/debug_log.h"
#include "ui/log_categories.h"

#include <QTextToSpeech>

#include <algorithm>
#include <utility>

namespace kovalin {

// Qt's engine, in the engine's thread. It reports the state of the text it was given last, by
// that text's number: the program's side drops what concerns a text it has since replaced.
class TextToSpeechEngine::Voice : public QObject {
    Q_OBJECT
public:
    // Runs in the creator's thread, so it only stores the name; start() makes the Qt object later,
    // in the worker.
    explicit Voice(QString engine) : m_engine(std::move(engine)) {}

    void start(double rate, const QLocale &language)
    {
        const QStringList engines = QTextToSpeech::availableEngines();
        // A named engine that is not installed counts as a failure, with no fallback to the
        // default one.
        if (engines.isEmpty() || (!m_engine.isEmpty() && !engines.contains(m_engine))) {
            Q_EMIT failed(QStringLiteral("No speech engine is installed"));
            return;
        }
        // A parent and its child must live in the same thread, which holds here because start() is
        // run in the worker. Until this line m_speech is null, and the other methods then do
        // nothing to the engine.
        m_speech = new QTextToSpeech(m_engine, this);
        if (m_speech->state() == QTextToSpeech::Error) {
            Q_EMIT failed(m_speech->errorString());
            return;
        }
        connect(m_speech, &QTextToSpeech::stateChanged, this, &Voice::changed);
        connect(m_speech, &QTextToSpeech::errorOccurred, this,
                [this](QTextToSpeech::ErrorReason, const QString &reason) { Q_EMIT failed(reason); });
        setRate(rate);
        setLanguage(language);
        // Number 0 means that no text is meant: the engine is merely idle.
        Q_EMIT stateChanged(State::Ready, 0);
    }
    void say(quint64 said, const QString &text)
    {
        if (!m_speech)
            return;
        if (m_speech->state() != QTextToSpeech::Ready)
            m_speech->stop(QTextToSpeech::BoundaryHint::Immediate);
        // Set only after the stop above. A Ready sent during that stop still carries the old
        // number, which the program's side drops; one that comes later finds m_begun false and is
        // ignored.
        m_said = said;
        m_begun = false;
        m_speech->say(text);
    }
    void pause()
    {
        if (m_speech)
            m_speech->pause(QTextToSpeech::BoundaryHint::Immediate);
    }
    void resume()
    {
        if (m_speech)
            m_speech->resume();
    }
    void stop()
    {
        // Cleared before the engine stops, so that the Ready that follows is told as idle and not
        // as a finished text.
        m_said = 0;
        if (m_speech)
            m_speech->stop(QTextToSpeech::BoundaryHint::Immediate);
    }
    void setRate(double rate)
    {
        if (m_speech)
            m_speech->setRate(rate);
    }
    void setLanguage(const QLocale &language)
    {
        if (!m_speech)
            return;
        // Only the language is compared, not the territory: en_GB takes the first English locale
        // listed, even en_US. Without a match the voice stays as it was.
        const QList<QLocale> locales = m_speech->availableLocales();
        for (const QLocale &locale : locales) {
            if (locale.language() == language.language()) {
                m_speech->setLocale(locale);
                return;
            }
        }
    }

Q_SIGNALS:
    void stateChanged(kovalin::SpeechEngine::State state, quint64 said);
    void finished(quint64 said);
    void failed(const QString &reason);

private:
    // For text 7, Speaking sets m_begun, and the next Ready emits finished(7) and resets m_said to
    // 0, so a further Ready only reports idle.
    void changed(QTextToSpeech::State state)
    {
        switch (state) {
        case QTextToSpeech::Speaking:
            m_begun = m_said != 0;
            Q_EMIT stateChanged(State::Speaking, m_said);
            break;
        case QTextToSpeech::Paused: Q_EMIT stateChanged(State::Paused, m_said); break;
        case QTextToSpeech::Ready:
            // A Ready before the text began is the end of the one it replaced.
            if (m_said != 0 && m_begun)
                Q_EMIT finished(std::exchange(m_said, 0));
            else if (m_said == 0)
                Q_EMIT stateChanged(State::Ready, 0);
            break;
        case QTextToSpeech::Error: Q_EMIT failed(m_speech->errorString()); break;
        }
    }

    QString m_engine;
    QTextToSpeech *m_speech = nullptr;
    quint64 m_said = 0;
    bool m_begun = false;
};

TextToSpeechEngine::TextToSpeechEngine(DebugLog &log, QString engine, std::chrono::milliseconds bound, QObject *parent)
    : SpeechEngine(parent), m_log(log), m_engine(std::move(engine)), m_bound(bound)
{
    m_thread.setObjectName(QStringLiteral("speech"));
    m_silence.setSingleShot(true);
    // The state becomes Unavailable first; what the voice still reports after its stop is then
    // ignored.
    connect(&m_silence, &QTimer::timeout, this, [this] {
        voiceFailed(QStringLiteral("the voice did not speak a text to its end within %1 ms").arg(m_silence.interval()));
        if (m_voice)
            QMetaObject::invokeMethod(m_voice, &Voice::stop);
    });
}

TextToSpeechEngine::~TextToSpeechEngine()
{
    // Without a voice the thread was never started, and there is nothing to wait for.
    if (!m_voice)
        return;
    QMetaObject::invokeMethod(m_voice, &Voice::stop);
    m_thread.quit();
    // A QThread must not be destroyed while it runs, and m_thread goes with this object.
    m_thread.wait();
}

void TextToSpeechEngine::start()
{
    // Has no parent, because an object with one cannot move to another thread; the thread's
    // finished signal deletes it instead.
    m_voice = new Voice(m_engine);
    m_voice->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_voice, &QObject::deleteLater);
    connect(m_voice, &Voice::stateChanged, this, &TextToSpeechEngine::voiceStateChanged);
    connect(m_voice, &Voice::finished, this, &TextToSpeechEngine::voiceFinished);
    connect(m_voice, &Voice::failed, this, &TextToSpeechEngine::voiceFailed);
    m_thread.start();
    setState(State::Starting);
    // Rate and language are copied into the call, so the worker never reads this object's members.
    QMetaObject::invokeMethod(
        m_voice, [voice = m_voice, rate = m_rate, language = m_language] { voice->start(rate, language); });
}

void TextToSpeechEngine::say(const QString &text)
{
    if (m_state == State::Unavailable)
        return;
    if (!m_voice)
        start();
    // From here on, news of earlier texts is out of date, even if it is already queued.
    const quint64 said = ++m_said;
    QMetaObject::invokeMethod(m_voice, [voice = m_voice, said, text] { voice->say(said, text); });
    // The slowest voice speaks some eight characters a second; a text gets five times as long.
    m_silence.start(m_bound + std::chrono::milliseconds(25 * text.size()));
    // Holds the whole bound until pause() puts the remaining time here. stop(), a finished text
    // and a failure set it to 0, which keeps resume() from starting the timer.
    m_silenceLeft = m_silence.interval();
}

void TextToSpeechEngine::pause()
{
    // A paused text takes as long as the reader wants: its bound waits with it.
    if (m_silence.isActive()) {
        // Read before stop(), since a stopped timer has no remaining time. A second pause() finds
        // the timer inactive and keeps this value.
        m_silenceLeft = m_silence.remainingTime();
        m_silence.stop();
    }
    if (m_voice)
        QMetaObject::invokeMethod(m_voice, &Voice::pause);
}

void TextToSpeechEngine::resume()
{
    // Gives at least the basic bound again: with 15000 ms, 2000 left becomes 15000, while 20000
    // left stays.
    if (m_silenceLeft > 0 && m_state != State::Unavailable)
        m_silence.start(std::max(m_silenceLeft, int(m_bound.count())));
    if (m_voice)
        QMetaObject::invokeMethod(m_voice, &Voice::resume);
}

void TextToSpeechEngine::stop()
{
    // Uses up a number without a text, so that a finished() already on its way from the stopped
    // text is dropped.
    ++m_said;
    m_silence.stop();
    m_silenceLeft = 0;
    if (!m_voice)
        return;
    QMetaObject::invokeMethod(m_voice, &Voice::stop);
    // Ready is set without waiting for the voice. Starting is left alone, as the voice reports its
    // own Ready once it is up.
    if (m_state == State::Speaking || m_state == State::Paused)
        setState(State::Ready);
}

void TextToSpeechEngine::setRate(double rate)
{
    // Kept even without a voice, because start() hands it over later.
    m_rate = rate;
    if (m_voice)
        QMetaObject::invokeMethod(m_voice, [voice = m_voice, rate] { voice->setRate(rate); });
}

void TextToSpeechEngine::setLanguage(const QLocale &language)
{
    m_language = language;
    if (m_voice)
        QMetaObject::invokeMethod(m_voice, [voice = m_voice, language] { voice->setLanguage(language); });
}

void TextToSpeechEngine::setState(State state)
{
    if (state == m_state)
        return;
    // Stored before the signal, so a receiver that asks state() gets the new one.
    m_state = state;
    Q_EMIT stateChanged(state);
}

void TextToSpeechEngine::voiceStateChanged(SpeechEngine::State state, quint64 said)
{
    if (m_state == State::Unavailable || (said != 0 && said != m_said))
        return;
    // The engine is idle: whatever was said before has ended or was stopped.
    if (said == 0 && state != State::Ready)
        return;
    setState(state);
}

void TextToSpeechEngine::voiceFinished(quint64 said)
{
    if (said != m_said || m_state == State::Unavailable)
        return;
    // All is settled before finished() goes out, so a receiver may call say() at once and its new
    // timer is not stopped here.
    m_silence.stop();
    m_silenceLeft = 0;
    setState(State::Ready);
    Q_EMIT finished();
}

// A failure carries no text number: whichever text it struck, the whole engine becomes
// Unavailable.
void TextToSpeechEngine::voiceFailed(const QString &reason)
{
    m_silence.stop();
    m_silenceLeft = 0;
    m_log.write(lcUiViewer(), QStringLiteral("Reading aloud is not available: %1").arg(reason));
    setState(State::Unavailable);
}

} // namespace kovalin

#include "text_to_speech_engine.moc"
