/*
 * Reads this process's own accessibility tree back over D-Bus, as a screen reader would.
 * connectToThisProcess has to succeed first: it opens the accessibility bus, subscribes to events
 * and finds the application node from which find and focused search. Queries about nodes go
 * through offThread, because the process that asks is also the one that answers. Events arrive in
 * slots, gather in lists and are handed out and cleared by the take methods.
 */
#include "atspi_client.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace kovalin::test {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
// Bounds the recursion in walk, so that a tree whose nodes lead back to themselves still ends.
constexpr int kMostDepth = 64;

} // namespace

} // namespace kovalin::test

// The declaration has to stand outside the namespace and before the constructor, which registers
// the type with QtDBus.
Q_DECLARE_METATYPE(kovalin::test::AtspiNode)

QDBusArgument &operator<<(QDBusArgument &argument, const kovalin::test::AtspiNode &node)
{
    argument.beginStructure();
    argument << node.service << node.path;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order the operator above writes them: the bus name as a string, then
// the object path.
const QDBusArgument &operator>>(const QDBusArgument &argument, kovalin::test::AtspiNode &node)
{
    argument.beginStructure();
    argument >> node.service >> node.path;
    argument.endStructure();
    return argument;
}

namespace kovalin::test {

AtspiClient::AtspiClient()
{
    // Without these registrations QtDBus could not turn the replies of GetChildren and GetState
    // into typed lists.
    qDBusRegisterMetaType<AtspiNode>();
    qDBusRegisterMetaType<QList<AtspiNode>>();
    qDBusRegisterMetaType<QList<uint>>();
}

AtspiClient::~AtspiClient()
{
    // Qt keeps connections by name for the whole process, so without this a later client asking
    // for the same name would be given this old connection.
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_bus->name());
}

// Runs a blocking call on a worker thread while this one keeps handling events. The accessibility
// bridge answers on this thread, so blocking here would leave the call waiting for an answer that
// cannot be given. Slots and other event handlers can therefore run during any query.
template <typename Fn>
auto AtspiClient::offThread(Fn fn) -> decltype(fn())
{
    QFuture<decltype(fn())> future = QtConcurrent::run(std::move(fn));
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.result();
}

// On false, m_error holds the reason. If the address could not be had, m_bus is still unset, and
// the query methods use it without checking.
bool AtspiClient::connectToThisProcess()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // The accessibility bus is separate from the session bus, which is asked only for its address.
    const QDBusMessage address = QDBusConnection::sessionBus().call(ask);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
        m_error = QStringLiteral("no accessibility bus: ") + address.errorMessage();
        return false;
    }
    m_bus = QDBusConnection::connectToBus(address.arguments().first().toString(), QStringLiteral("atspi-client"));
    if (!m_bus->isConnected()) {
        m_error = QStringLiteral("the accessibility bus refused: ") + m_bus->lastError().message();
        return false;
    }
    m_bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                   QStringLiteral("PropertyChange"), this, SLOT(propertyChanged(QDBusMessage)));
    for (const QString &kind :
         {QStringLiteral("PropertyChange"), QStringLiteral("StateChanged"), QStringLiteral("ChildrenChanged")})
        m_bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), kind, this,
                       SLOT(objectEvent(QDBusMessage)));
    // The bridge sends only the events some client listens for; it reads the names of a
    // category's events in a spelling of its own, so the whole category is asked for.
    QDBusMessage listen = QDBusMessage::createMethodCall(kRegistry, QStringLiteral("/org/a11y/atspi/registry"),
                                                         kRegistry, QStringLiteral("RegisterEvent"));
    listen << QStringLiteral("object:") << QStringList() << QString();
    // The worker gets its own copy of the connection object, which refers to the same underlying
    // connection.
    QDBusConnection bus = *m_bus;
    offThread([bus, listen] { return bus.call(listen); });

    const qint64 self = QCoreApplication::applicationPid();
    const AtspiNode root{kRegistry, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    // The process registers itself with the registry a moment after its bridge starts.
    for (int attempt = 0; attempt < 200 && m_application.isNull(); ++attempt) {
        for (const AtspiNode &app : children(root)) {
            // The bus itself says which process owns a name, so the application is recognised by
            // its process id and not by a title that another one could share.
            const QDBusReply<uint> pid = bus.interface()->servicePid(app.service);
            if (pid.isValid() && qint64(pid.value()) == self)
                m_application = app;
        }
        // Handling events here lets the bridge finish registering before the next attempt.
        if (m_application.isNull())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (m_application.isNull())
        m_error = QStringLiteral("this process is not on the accessibility bus");
    return !m_application.isNull();
}

QList<AtspiNode> AtspiClient::children(const AtspiNode &node)
{
    QDBusConnection bus = *m_bus;
    return offThread([bus, node] {
        const QDBusReply<QList<AtspiNode>> reply = bus.call(
            QDBusMessage::createMethodCall(node.service, node.path.path(), kAccessible, QStringLiteral("GetChildren")));
        // A failed call looks like a node without children, so an object that vanishes during a
        // search ends that branch and not the whole search.
        return reply.isValid() ? reply.value() : QList<AtspiNode>();
    });
}

QVariant AtspiClient::property(const AtspiNode &node, const QString &interface, const QString &property)
{
    QDBusConnection bus = *m_bus;
    return offThread([bus, node, interface, property] {
        QDBusMessage get = QDBusMessage::createMethodCall(
            node.service, node.path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << interface << property;
        const QDBusMessage reply = bus.call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QVariant();
        // Get wraps the value in a variant of its own, which is removed here. After an error the
        // result is an invalid QVariant, which callers read as an empty string or 0.
        return reply.arguments().first().value<QDBusVariant>().variant();
    });
}

QString AtspiClient::name(const AtspiNode &node)
{
    return property(node, kAccessible, QStringLiteral("Name")).toString();
}

QString AtspiClient::description(const AtspiNode &node)
{
    return property(node, kAccessible, QStringLiteral("Description")).toString();
}

quint32 AtspiClient::role(const AtspiNode &node)
{
    QDBusConnection bus = *m_bus;
    return offThread([bus, node] {
        const QDBusReply<uint> reply = bus.call(
            QDBusMessage::createMethodCall(node.service, node.path.path(), kAccessible, QStringLiteral("GetRole")));
        return reply.isValid() ? quint32(reply.value()) : 0U;
    });
}

bool AtspiClient::hasState(const AtspiNode &node, int state)
{
    QDBusConnection bus = *m_bus;
    const QList<uint> words = offThread([bus, node] {
        const QDBusReply<QList<uint>> reply = bus.call(
            QDBusMessage::createMethodCall(node.service, node.path.path(), kAccessible, QStringLiteral("GetState")));
        return reply.isValid() ? reply.value() : QList<uint>();
    });
    // The states come as a bit set in 32-bit words: state 37 is bit 5 of word 1. A failed call
    // gives no words, so the bounds check makes every state read as unset.
    const int word = state / 32;
    return word < words.size() && (words[word] >> (state % 32)) & 1U;
}

// Adds a node before its descendants, and goes on below nodes that `keep` turns down. The starting
// node itself is not offered to `keep`.
void AtspiClient::walk(const AtspiNode &node, const std::function<bool(AtspiNode)> &keep, QList<AtspiNode> &found,
                       int depth)
{
    if (depth > kMostDepth)
        return;
    for (const AtspiNode &child : children(node)) {
        if (keep(child))
            found.append(child);
        walk(child, keep, found, depth + 1);
    }
}

QList<AtspiNode> AtspiClient::find(const std::function<bool(AtspiNode)> &keep)
{
    QList<AtspiNode> found;
    walk(m_application, keep, found, 0);
    return found;
}

AtspiNode AtspiClient::focused()
{
    const QList<AtspiNode> found = find([this](const AtspiNode &node) { return hasState(node, kStateFocused); });
    // Parents come before their children in the list, so when a container and an item inside it
    // both report focus, the last entry is the inner one.
    return found.isEmpty() ? AtspiNode{} : found.last();
}

int AtspiClient::characterCount(const AtspiNode &node)
{
    return property(node, kText, QStringLiteral("CharacterCount")).toInt();
}

// Gives the text unit around `offset`, and its range through `start` and `end`, either of which
// may be null.
QString AtspiClient::textAt(const AtspiNode &node, int offset, quint32 boundary, int *start, int *end)
{
    QDBusConnection bus = *m_bus;
    const QDBusMessage reply = offThread([bus, node, offset, boundary] {
        QDBusMessage call =
            QDBusMessage::createMethodCall(node.service, node.path.path(), kText, QStringLiteral("GetTextAtOffset"));
        call << offset << boundary;
        return bus.call(call);
    });
    const QList<QVariant> values = reply.arguments();
    // An error reply does not carry the three values, so it gives an empty string and leaves
    // `start` and `end` untouched.
    if (values.size() != 3)
        return {};
    if (start)
        *start = values[1].toInt();
    if (end)
        *end = values[2].toInt();
    return values[0].toString();
}

void AtspiClient::propertyChanged(const QDBusMessage &message)
{
    // A screen reader hears the object's new name: the event names the object, whose name it
    // then reads.
    const QList<QVariant> values = message.arguments();
    if (!values.isEmpty() && values[0].toString() == QLatin1String("accessible-name"))
        m_nameChanges.append(message.path());
}

QStringList AtspiClient::takeNameChanges()
{
    // Leaves the list empty, so each call gives just the changes since the one before.
    return std::exchange(m_nameChanges, {});
}

void AtspiClient::objectEvent(const QDBusMessage &message)
{
    // Only this process's objects: the registry relays every application's.
    if (message.service() != m_application.service && !m_application.isNull())
        return;
    const QList<QVariant> values = message.arguments();
    // value() gives a default for an argument the message lacks, so a short event is recorded and
    // not read out of range.
    m_events.append({message.member(), values.value(0).toString(), values.value(1).toInt(), message.path()});
}

QList<AtspiEvent> AtspiClient::takeEvents()
{
    return std::exchange(m_events, {});
}

// Proves that events reach this client by renaming `object` in name only, again and again, until
// its own path comes back. Events sent before the bridge knows of a listener may be lost, hence
// the repeats, up to 200.
bool AtspiClient::waitUntilHeard(QObject *object)
{
    QAccessibleInterface *readable = QAccessible::queryAccessibleInterface(object);
    if (!readable)
        return false;
    // The path is built from the object's accessible id, to match the path that propertyChanged
    // stores.
    const QString path =
        QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(readable));
    for (int attempt = 0; attempt < 200; ++attempt) {
        QAccessibleEvent renamed(readable, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
        flush();
        // Removes every echo of the test event, so that these do not show up in takeNameChanges
        // later.
        if (m_nameChanges.removeAll(path) > 0)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

void AtspiClient::flush()
{
    // The role is not wanted, only the round trip: messages from one sender arrive in order, so
    // once the answer is here, events sent before it have arrived too.
    role(m_application);
    // The events came before the answer; their calls to this object are queued behind it.
    QCoreApplication::processEvents();
}

} // namespace kovalin::test
