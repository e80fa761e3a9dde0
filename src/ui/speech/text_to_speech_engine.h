#pragma once

#include "core/platform/speech_engine.h"

#include <QThread>
#include <QTimer>

#include <chrono>

namespace kovalin {

class DebugLog;

// The system's speech engine through Qt's text to speech, on a thread of its own: reaching the
// engine starts a speech service on Linux, and its calls may take their time. The engine is
// reached on the first say(); where there is none, the state becomes Unavailable.
class TextToSpeechEngine : public SpeechEngine {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextToSpeechEngine)
public:
    // engine: the name of Qt's engine plug-in ("speechd", "sapi", "winrt"…); empty for the
    // system's default. A voice that has not spoken a text to its end within bound (and a little
    // more for each character), pauses left out, is taken for unavailable: a speech service
    // without a working sound output takes a text and never ends it, nor says why.
    explicit TextToSpeechEngine(DebugLog &log, QString engine = {},
                                std::chrono::milliseconds bound = std::chrono::seconds(15), QObject *parent = nullptr);
    // Waits for the engine's thread, which stops what it says.
    ~TextToSpeechEngine() override;

    State state() const override { return m_state; }
    void say(const QString &text) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void setRate(double rate) override;
    double rate() const override { return m_rate; }
    void setLanguage(const QLocale &language) override;

private:
    class Voice;
    void start();
    void setState(State state);
    void voiceStateChanged(SpeechEngine::State state, quint64 said);
    void voiceFinished(quint64 said);
    void voiceFailed(const QString &reason);

    DebugLog &m_log;
    QString m_engine;
    QThread m_thread;
    Voice *m_voice = nullptr;
    std::chrono::milliseconds m_bound;
    QTimer m_silence;
    // What was left of a paused text's bound.
    int m_silenceLeft = 0;
    State m_state = State::Idle;
    // Numbers each say(): a voice's news of a text since replaced is dropped.
    quint64 m_said = 0;
    double m_rate = 0.0;
    QLocale m_language;
};

} // namespace kovalin
