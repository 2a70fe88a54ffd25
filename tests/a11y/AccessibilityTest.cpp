// The window as a screen reader reads it: over AT-SPI, on a private X
// display (Xvfb) with a private session bus, whose accessibility bus
// (at-spi-bus-launcher and the registry) the bus starts on demand. The test
// is the screen reader too: it reads the program's tree from the registry
// over D-Bus, as Orca does, and presses buttons with DoAction.
//
// The program and the reader share this process, so every call is made
// without blocking and the events run while the answer is awaited: the
// window answers from the GUI thread.

#include "FormFixture.h"
#include "PrivateBus.h"
#include "XSession.h"

#include "platform/desktop/Fonts.h"
#include "platform/pageview/host/BrowserEngine.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using tunelark::test::PlainList;
using tunelark::test::PlainStation;

constexpr char AccessibleIface[] = "org.a11y.atspi.Accessible";
constexpr char ActionIface[] = "org.a11y.atspi.Action";
constexpr char RootPath[] = "/org/a11y/atspi/accessible/root";

// One object on the accessibility bus.
struct Node {
    QString service;
    QString path;
};

// What the reader found of one object.
struct Seen {
    Node node;
    QString role;
    QStringList interfaces;
};

class Reader {
  public:
    // Connects to the accessibility bus the session bus names.
    bool Connect() {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage answer = Await(QDBusConnection::sessionBus(), ask);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
            error_ = answer.errorMessage();
            return false;
        }
        const QString address = answer.arguments().front().toString();
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("tunelark-reader")));
        if (!bus_->isConnected()) {
            error_ = bus_->lastError().message();
            return false;
        }
        return true;
    }
    QString Error() const { return error_; }

    QDBusMessage Call(const Node& node, const char* iface, const char* method,
                      const QVariantList& args = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            node.service, node.path, QLatin1String(iface), QLatin1String(method));
        call.setArguments(args);
        return Await(*bus_, call);
    }

    QList<Node> Children(const Node& node) {
        QList<Node> children;
        const QDBusMessage answer = Call(node, AccessibleIface, "GetChildren");
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return children;
        const QDBusArgument list = answer.arguments().front().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            children.append({service, path.path()});
        }
        list.endArray();
        return children;
    }

    QString Name(const Node& node) {
        const QDBusMessage answer = Call(node, "org.freedesktop.DBus.Properties", "Get",
                                         {QLatin1String(AccessibleIface), QStringLiteral("Name")});
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return {};
        return answer.arguments().front().value<QDBusVariant>().variant().toString();
    }

    QString RoleName(const Node& node) {
        const QDBusMessage answer = Call(node, AccessibleIface, "GetRoleName");
        return answer.arguments().isEmpty() ? QString() : answer.arguments().front().toString();
    }

    QStringList Interfaces(const Node& node) {
        const QDBusMessage answer = Call(node, AccessibleIface, "GetInterfaces");
        return answer.arguments().isEmpty() ? QStringList()
                                            : answer.arguments().front().toStringList();
    }

    // The names of an object's actions, in their order.
    QStringList Actions(const Node& node) {
        QStringList names;
        const QDBusMessage answer = Call(node, ActionIface, "GetActions");
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return names;
        const QDBusArgument list = answer.arguments().front().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString name, description, keys;
            list.beginStructure();
            list >> name >> description >> keys;
            list.endStructure();
            names.append(name);
        }
        list.endArray();
        return names;
    }

    bool DoAction(const Node& node, int index) {
        const QDBusMessage answer = Call(node, ActionIface, "DoAction", {index});
        return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
               answer.arguments().front().toBool();
    }

    // The applications the registry knows.
    QList<Node> Applications() {
        return Children({QStringLiteral("org.a11y.atspi.Registry"), QLatin1String(RootPath)});
    }

    // Every object below `node` (itself included) by its name; objects with
    // the same name keep the first found.
    void Walk(const Node& node, std::map<QString, Seen>& found, int depth = 0) {
        if (depth > 8)
            return;
        const QString name = Name(node);
        if (!name.isEmpty() && found.find(name) == found.end())
            found[name] = Seen{node, RoleName(node), Interfaces(node)};
        for (const Node& child : Children(node))
            Walk(child, found, depth + 1);
    }

    // The first object below `node` (itself included) with this role.
    std::optional<Node> FindRole(const Node& node, const QString& role, int depth = 0) {
        if (depth > 8)
            return std::nullopt;
        if (RoleName(node) == role)
            return node;
        for (const Node& child : Children(node)) {
            if (auto found = FindRole(child, role, depth + 1))
                return found;
        }
        return std::nullopt;
    }

  private:
    static QDBusMessage Await(const QDBusConnection& bus, const QDBusMessage& call) {
        QDBusPendingCall pending = bus.asyncCall(call, 10000);
        QDBusPendingCallWatcher watcher(pending);
        (void)QTest::qWaitFor([&] { return watcher.isFinished(); }, 12000);
        return pending.reply();
    }

    std::unique_ptr<QDBusConnection> bus_;
    QString error_;
};

class ScreenReader : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        std::vector<PlainStation> stations;
        for (const QString& name : StationNames())
            stations.push_back(
                {name.toStdString(), "http://127.0.0.1:9/stream", "http://127.0.0.1:9/"});
        WriteList(PlainList("Version 7", stations, {"<b>ad</b>"}));
        MakeForm();
        ASSERT_TRUE(messages.empty());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(reader.Connect()) << reader.Error().toStdString();
        // The program registers with the registry once its bridge is up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return FindWindow(); }, 15000))
            << "the window never appeared on the accessibility bus";
    }

    // More stations than the list box shows at once.
    static QStringList StationNames() {
        QStringList names{QStringLiteral("First FM"), QStringLiteral("Second FM")};
        for (int n = 3; n <= 30; ++n)
            names.append(QStringLiteral("Radio %1").arg(n));
        return names;
    }

    // Reads the program's tree; true once the window's "Stop" is in it.
    bool FindWindow() {
        found.clear();
        for (const Node& app : reader.Applications())
            reader.Walk(app, found);
        return found.count(QStringLiteral("Stop")) > 0;
    }

    Reader reader;
    std::map<QString, Seen> found;
};

TEST_F(ScreenReader, EachActionIsAPushButtonNamedByItsText) {
    form->SetOuterHeight(TForm1::FullHeight);
    ASSERT_TRUE(FindWindow());
    const QString buttons[] = {"Update", "Stop", "Add New Station", "Move",
                               "Tray",   "x",    "Reload",          TForm1::DonateName()};
    for (const QString& name : buttons) {
        SCOPED_TRACE(name.toStdString());
        const auto it = found.find(name);
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->second.role, QStringLiteral("push button"));
        EXPECT_TRUE(it->second.interfaces.contains(QLatin1String(ActionIface)))
            << it->second.interfaces.join(' ').toStdString();
        const QStringList actions = reader.Actions(it->second.node);
        ASSERT_FALSE(actions.isEmpty());
        EXPECT_EQ(actions.front().toLower(), QStringLiteral("press"));
    }
    // The rest as it was, and the progress bar named.
    ASSERT_NE(found.find(TForm1::ProgressName()), found.end());
    EXPECT_EQ(found[TForm1::ProgressName()].role, QStringLiteral("progress bar"));
    ASSERT_NE(found.find(QStringLiteral("Yes")), found.end());
    EXPECT_EQ(found[QStringLiteral("Yes")].role, QStringLiteral("radio button"));
    EXPECT_EQ(found[QStringLiteral("No")].role, QStringLiteral("radio button"));
    ASSERT_NE(found.find(QStringLiteral("Second FM")), found.end());
    EXPECT_EQ(found[QStringLiteral("Second FM")].role, QStringLiteral("list item"));
    // A text that is no action stays a label.
    const auto notice = found.find(form->Label7->text());
    ASSERT_NE(notice, found.end());
    EXPECT_EQ(notice->second.role, QStringLiteral("label"));
}

// The list is read as the list box holds it: every name, in order, also
// those scrolled out of sight.
TEST_F(ScreenReader, TheListReportsEveryStationNameInOrder) {
    std::optional<Node> list;
    for (const Node& app : reader.Applications()) {
        if (!list)
            list = reader.FindRole(app, QStringLiteral("list"));
    }
    ASSERT_TRUE(list.has_value()) << "no list in the window";
    QStringList names;
    for (const Node& child : reader.Children(*list)) {
        if (reader.RoleName(child) == QLatin1String("list item"))
            names.append(reader.Name(child));
    }
    EXPECT_EQ(names, StationNames());
}

TEST_F(ScreenReader, DoActionOnStopStopsTheStream) {
    EXPECT_TRUE(form->WebBrowser1->Source().isEmpty());
    ASSERT_TRUE(reader.DoAction(found[QStringLiteral("Stop")].node, 0));
    EXPECT_EQ(form->WebBrowser1->Source(), QStringLiteral("blank"));
}

TEST_F(ScreenReader, DoActionOnTrayPutsTheWindowAway) {
    ASSERT_TRUE(form->isVisible());
    ASSERT_TRUE(reader.DoAction(found[QStringLiteral("Tray")].node, 0));
    // No tray host runs on this display: the window is minimised, not
    // hidden (docs/chrome.md, "Tray" without a tray).
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isMinimized() || form->isHidden(); }, 5000));
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // A display and a session bus of our own; the bus starts the
    // accessibility bus when the program asks for it. The session bus starts
    // the accessibility bus with its own environment: its socket goes under
    // XDG_RUNTIME_DIR, named by the display's number, so every run needs a
    // folder of its own (runs side by side, or one after the other on a
    // display number used before, would meet there). The bus hands its
    // environment to what it starts: the accessibility bus and its registry
    // must use this display too. On a display shared with other runs, their
    // registries met on one root window and one of them stopped answering.
    tunelark::test::PrivateDesktop desktop("tunelark-a11y",
                                           tunelark::test::PrivateDesktop::Runtime::InHome);
    if (!desktop.Error().empty()) {
        std::fprintf(stderr, "%s\n", desktop.Error().c_str());
        return 1;
    }
    tunelark::test::PrivateBus bus(desktop.Home());
    if (!bus.Ready()) {
        std::fprintf(stderr, "could not start a session bus\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toLocal8Bit());
    // As when a screen reader runs: Qt's AT-SPI bridge on from the start.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    tunelark::platform::PrepareBrowserEngine();
    int result = 1;
    {
        TApplication application(argc, argv);
        application.setQuitOnLastWindowClosed(false);
        tunelark::platform::RegisterTahoma();
        result = RUN_ALL_TESTS();
    }
    return result;
}
