/*
 * Reads the widget tree of another process from the AT-SPI bus and flattens it into a list. The
 * session bus gives the address of the accessibility bus, whose registry lists the running
 * applications; those owned by the wanted process are walked depth first. Calls block with a time
 * limit, and a failed one counts as an empty answer, so a half-published tree gives a shorter or
 * emptier list rather than an error. waitForAccessible() builds on this by reading the whole tree
 * again until a widget matches.
 */
#include "Accessibility.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include "TestSupport.h"

namespace zentara::test {

namespace {

constexpr int kCallTimeoutMs = 5000;
// Top-level windows have depth 1, so levels 1 to 12 are reported. The limit also ends the
// recursion should a tree lead back into itself.
constexpr int kMaxDepth = 12;

// An object needs both parts to be addressed: the path is unique only within its service, and the
// registry's children live in other services.
struct Node {
    QString service;
    QString path;
};

// The AT-SPI bus, whose address the session bus's org.a11y.Bus hands out
// (starting it when it does not run yet).
QDBusConnection accessibilityBus()
{
    // A static local, so the address is asked for once per test process and later calls reuse it.
    static const QString address = [] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().constFirst().toString()
                   : QString();
    }();
    // The fixed connection name makes repeated calls share one connection instead of opening a new
    // one for each poll.
    return QDBusConnection::connectToBus(address, QStringLiteral("zentara-test-a11y"));
}

QDBusMessage callOn(const QDBusConnection &bus, const Node &node, const QString &interface, const QString &method,
                    const QVariantList &args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

std::vector<Node> children(const QDBusConnection &bus, const Node &node)
{
    std::vector<Node> result;
    const QDBusMessage reply =
        callOn(bus, node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    // The const matters: QDBusArgument picks its reading overloads of beginArray() and
    // beginStructure() for const objects and its writing ones otherwise. Fields have to be taken
    // in the order they were sent, service before path.
    const auto list = reply.arguments().constFirst().value<QDBusArgument>(); // a(so)
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        result.push_back({service, path.path()});
    }
    list.endArray();
    return result;
}

// Handles two reply shapes: GetRoleName answers with a plain string, while Properties.Get wraps
// its value in a variant that has to be opened first.
QString stringReply(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariant v = reply.arguments().constFirst();
    return v.canConvert<QDBusVariant>() ? v.value<QDBusVariant>().variant().toString() : v.toString();
}

QRect extents(const QDBusConnection &bus, const Node &node)
{
    const QDBusMessage reply = callOn(bus, node, QStringLiteral("org.a11y.atspi.Component"),
                                      QStringLiteral("GetExtents"), {QVariant::fromValue(0u)}); // screen
    // A null rectangle stands for "no answer"; callers that need a place on the screen test
    // isEmpty().
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const auto box = reply.arguments().constFirst().value<QDBusArgument>(); // (iiii)
    int x = 0, y = 0, w = 0, h = 0;
    box.beginStructure();
    box >> x >> y >> w >> h;
    box.endStructure();
    return QRect(x, y, w, h);
}

// Appends each widget before going into its children, so a parent precedes its contents in `out`.
// A widget whose calls fail is still listed, with empty strings or a null rectangle.
void walk(const QDBusConnection &bus, const Node &node, int depth, std::vector<AccessibleWidget> &out)
{
    if (depth > kMaxDepth)
        return;
    for (const Node &child : children(bus, node)) {
        AccessibleWidget w;
        w.role = stringReply(callOn(bus, child, QStringLiteral("org.a11y.atspi.Accessible"),
                                    QStringLiteral("GetRoleName")));
        w.name = stringReply(callOn(bus, child, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"),
                                    {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")}));
        w.rect = extents(bus, child);
        w.depth = depth;
        out.push_back(w);
        walk(bus, child, depth + 1, out);
    }
}

} // namespace

std::vector<AccessibleWidget> accessibleWidgets(qint64 pid)
{
    std::vector<AccessibleWidget> result;
    const QDBusConnection bus = accessibilityBus();
    if (!bus.isConnected())
        return result;
    const Node registry{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
    for (const Node &app : children(bus, registry)) {
        // The registry gives only bus names, so the bus daemon is asked which process owns each
        // one.
        const QDBusMessage owner = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                           QStringLiteral("org.freedesktop.DBus"),
                                           QStringLiteral("GetConnectionUnixProcessID"))
                << app.service,
            QDBus::Block, kCallTimeoutMs);
        // The application object itself is not reported: the walk starts with its children, which
        // become depth 1. The loop goes on after a match, so a process with several entries has
        // them all listed.
        if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty()
            && owner.arguments().constFirst().toLongLong() == pid)
            walk(bus, app, 1, result);
    }
    return result;
}

std::optional<AccessibleWidget> waitForAccessible(qint64 pid,
                                                  const std::function<bool(const AccessibleWidget &)> &match,
                                                  int timeoutMs)
{
    std::optional<AccessibleWidget> found;
    waitFor(
        [&] {
            // Each poll takes a fresh snapshot, and the first match in tree order wins. `found`
            // stays empty when the time runs out.
            for (const AccessibleWidget &w : accessibleWidgets(pid)) {
                if (match(w)) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

} // namespace zentara::test
