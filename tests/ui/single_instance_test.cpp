// One running instance per user: a later start hands its paths over.

#include <QDir>
#include <QFile>
#include <cstring>
#include <QLocalServer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ui/single_instance.h"
#include "ui_test_env.h"

namespace {

// The process ID and a counter keep socket names apart across parallel test runs and between the
// tests in one run.
QString UniqueName() {
    static std::atomic<int> next{0};
    return QStringLiteral("melodex-test-%1-%2").arg(getpid()).arg(next++);
}

TEST(SingleInstanceTest, NameBelongsToTheUser) {
    // The default name includes the user ID, so each user has a separate instance.
    EXPECT_EQ(CSingleInstance::DefaultName(), QStringLiteral("melodex-%1").arg(getuid()));
}

TEST(SingleInstanceTest, LaterStartHandsItsPathsToTheFirst) {
    const QString name = UniqueName();
    CSingleInstance first(name);
    ASSERT_TRUE(first.Listen());
    QStringList received;
    int deliveries = 0;
    QObject::connect(&first, &CSingleInstance::pathsReceived, [&](const QStringList& paths) {
        received = paths;
        ++deliveries;
    });
    // A non-ASCII path checks that paths keep their encoding through the hand-over.
    const QStringList sent = {QStringLiteral("/music/Café.mp3"), QStringLiteral("/music/folder")};
    // The second start blocks on its answer, so it runs beside the event loop.
    auto handed = std::async(std::launch::async, [&] {
        CSingleInstance second(name);
        return second.HandOver(sent);
    });
    ASSERT_TRUE(WaitUntil([&] { return handed.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(handed.get());
    EXPECT_EQ(received, sent);
    // Exactly one delivery shows the paths arrive as one batch.
    EXPECT_EQ(deliveries, 1);
}

TEST(SingleInstanceTest, NobodyAnsweringMeansThisStartRuns) {
    const QString name = UniqueName();
    CSingleInstance alone(name);
    // With no listener behind the name, HandOver returns false within the given limit, so this
    // start goes on to run alone.
    EXPECT_FALSE(alone.HandOver({QStringLiteral("/a.mp3")}, 200));
}

TEST(SingleInstanceTest, StaleSocketIsReplaced) {
    const QString name = UniqueName();
    // A socket file left by a crashed instance: bound, never listening.
    const QString path = QDir::temp().filePath(name);
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    CSingleInstance first(name);
    // The left-over file takes no connection, so the hand-over fails and Listen must replace the
    // file.
    EXPECT_FALSE(first.HandOver({}, 200));
    EXPECT_TRUE(first.Listen());
}

}  // namespace
