#pragma once

#include <QLocale>
#include <QObject>
#include <QString>

namespace kovalin {

// A voice that speaks one stretch of text at a time, for reading a book aloud. The system's
// engine starts on first use and may turn out to be missing; tests give one of their own.
class SpeechEngine : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeechEngine)
public:
    enum class State {
        Idle,     // nothing asked of it yet: the system's engine is not started
        Starting, // the system's engine is being reached
        Ready,    // nothing being spoken
        Speaking,
        Paused,
        Unavailable, // no engine on this system, or it failed: nothing will be spoken
    };
    Q_ENUM(State)

    using QObject::QObject;
    ~SpeechEngine() override = default;

    virtual State state() const = 0;
    // Speaks the text, after whatever is being spoken is stopped; finished() follows once it is
    // all spoken, and never for a text that was stopped or replaced.
    virtual void say(const QString &text) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Stops speaking at once, paused or not.
    virtual void stop() = 0;
    // From -1 (slowest) through 0 (the voice's own) to 1 (fastest).
    virtual void setRate(double rate) = 0;
    virtual double rate() const = 0;
    // A voice of the language when the engine has one; its default voice otherwise.
    virtual void setLanguage(const QLocale &language) = 0;

Q_SIGNALS:
    void stateChanged(kovalin::SpeechEngine::State state);
    void finished();
};

} // namespace kovalin
