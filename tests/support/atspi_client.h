#pragma once

// What a screen reader reads of this test process's own windows: the accessibility bus of the
// session, through the same D-Bus interface a screen reader uses. Every call waits for the
// process's UI thread to answer, so it runs on a thread of its own while the UI thread turns.
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace kovalin::test {

struct AtspiNode {
    QString service;
    QDBusObjectPath path;
    bool isNull() const { return service.isEmpty(); }
};

// One event of an object, as the bridge sends it: its kind ("PropertyChange", "StateChanged",
// "ChildrenChanged"), what changed ("accessible-value", "showing") with its first number, and
// the object's path.
struct AtspiEvent {
    QString kind;
    QString detail;
    int value = 0;
    QString path;
};

class AtspiClient : public QObject {
    Q_OBJECT
public:
    // Roles and states of the accessibility interface that the tests ask about.
    static constexpr quint32 kRoleDocumentFrame = 82;
    static constexpr quint32 kRoleDocumentWeb = 95;
    static constexpr quint32 kRoleDialog = 16;
    static constexpr quint32 kRoleAlert = 2;
    static constexpr quint32 kRoleProgressBar = 42;
    static constexpr quint32 kRoleTree = 65;
    static constexpr int kStateFocusable = 11;
    static constexpr int kStateFocused = 12;
    static constexpr int kStateShowing = 25;
    // Text boundaries.
    static constexpr quint32 kLineStart = 5;

    AtspiClient();
    ~AtspiClient() override;

    // Connects to the session's accessibility bus and finds this process there; false (and why
    // in error()) when it cannot.
    bool connectToThisProcess();
    QString error() const { return m_error; }

    AtspiNode application() const { return m_application; }
    QList<AtspiNode> children(const AtspiNode &node);
    QString name(const AtspiNode &node);
    QString description(const AtspiNode &node);
    quint32 role(const AtspiNode &node);
    bool hasState(const AtspiNode &node, int state);
    // The focused object below the application, or a null node.
    AtspiNode focused();
    // Every object below the application for which keep holds, depth first.
    QList<AtspiNode> find(const std::function<bool(AtspiNode)> &keep);
    int characterCount(const AtspiNode &node);
    QString textAt(const AtspiNode &node, int offset, quint32 boundary, int *start = nullptr, int *end = nullptr);

    // The paths of the objects whose name the bridge said changed since the last call.
    QStringList takeNameChanges();
    // The objects' events heard since the last call, oldest first.
    QList<AtspiEvent> takeEvents();
    // The object of this process at that path, to ask about it.
    AtspiNode nodeAt(const QString &path) const { return {m_application.service, QDBusObjectPath(path)}; }

    // Waits until the bridge sends this client the events of the object, which it does only
    // once it has learnt, a moment after the client asked, that a client listens: a change of
    // the object's name is said until heard. False when it never is.
    bool waitUntilHeard(QObject *object);
    // Waits until every event the process sent before now has been heard: a question to the
    // process is answered after them.
    void flush();

private Q_SLOTS:
    void propertyChanged(const QDBusMessage &message);
    void objectEvent(const QDBusMessage &message);

private:
    template <typename Fn>
    auto offThread(Fn fn) -> decltype(fn());
    QVariant property(const AtspiNode &node, const QString &interface, const QString &property);
    void walk(const AtspiNode &node, const std::function<bool(AtspiNode)> &keep, QList<AtspiNode> &found, int depth);

    std::optional<QDBusConnection> m_bus;
    AtspiNode m_application;
    QString m_error;
    QStringList m_nameChanges;
    QList<AtspiEvent> m_events;
};

} // namespace kovalin::test
