#pragma once

#include "core/platform/speech_engine.h"

#include <QStringList>

namespace kovalin::test {

// A voice that records what it is asked and finishes a text only when the test says so.
class FakeSpeechEngine : public SpeechEngine {
    Q_OBJECT
public:
    State state() const override { return m_state; }
    void say(const QString &text) override
    {
        if (m_state == State::Unavailable)
            return;
        said.append(text);
        setState(State::Speaking);
    }
    void pause() override
    {
        if (m_state == State::Speaking)
            setState(State::Paused);
    }
    void resume() override
    {
        if (m_state == State::Paused)
            setState(State::Speaking);
    }
    void stop() override
    {
        ++stops;
        if (m_state != State::Unavailable)
            setState(State::Ready);
    }
    void setRate(double rate) override { m_rate = rate; }
    double rate() const override { return m_rate; }
    void setLanguage(const QLocale &language) override { m_language = language; }

    // The text being spoken comes to its end.
    void finishSaying()
    {
        setState(State::Ready);
        Q_EMIT finished();
    }
    void failForGood() { setState(State::Unavailable); }

    QStringList said;
    int stops = 0;

private:
    void setState(State state)
    {
        if (state == m_state)
            return;
        m_state = state;
        Q_EMIT stateChanged(state);
    }

    State m_state = State::Idle;
    double m_rate = 0.0;
    QLocale m_language;
};

} // namespace kovalin::test
