// The control connection against a socket the test owns: datagrams the test
// queues before a request are what the daemon "answered".
#include "ctrl_link.h"
#include "process.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using kit_test::ScratchDir;

namespace
{

// Builds a Unix socket address from a zeroed struct. strncpy stops one byte short of sun_path, so
// the last byte stays a terminator and a longer path is cut rather than overrun.
sockaddr_un address(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// Creates and binds the datagram socket that plays the daemon. A failed bind is reported with its
// path, but the descriptor is still returned.
int bound_socket(const std::string &path)
{
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a = address(path);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << path;
    return s;
}

// Reads the number after the last '-' of the client's own socket path; for example,
// "/tmp/orv_ctrl_1234-7" gives 7.
int counter_of(const orv_ctrl *c)
{
    std::string p = c->own_addr.sun_path;
    return std::stoi(p.substr(p.rfind('-') + 1));
}

// Members initialise in declaration order, so the daemon socket is bound in the scratch directory
// before SetUp opens the client against it.
class CtrlLink : public ::testing::Test
{
  protected:
    ScratchDir dir{"ctrl-link"};
    std::string daemon_path = (dir / "wlan0").string();
    int daemon = bound_socket(daemon_path);
    orv_ctrl *ctrl = nullptr;

    void SetUp() override
    {
        ctrl = orv_ctrl_open(daemon_path.c_str());
        ASSERT_NE(ctrl, nullptr) << strerror(errno);
    }
    void TearDown() override
    {
        if (ctrl != nullptr)
            orv_ctrl_close(ctrl);
        close(daemon);
    }
    // Queues a datagram from the daemon to the client.
    void answer(const std::string &bytes)
    {
        // Sends to the client's own bound address, which is where the client takes its replies and
        // events from.
        sockaddr_un to = ctrl->own_addr;
        ASSERT_EQ(sendto(daemon, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                         sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::string last_command()
    {
        char buf[4096];
        ssize_t n = recv(daemon, buf, sizeof buf, MSG_DONTWAIT);
        return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
    }
};

// Shared by collect across tests, so each test that uses it clears it first.
std::vector<std::string> seen;
// Callback for unsolicited messages. It checks that the message is also NUL-terminated at len,
// then keeps a copy.
void collect(char *msg, size_t len)
{
    EXPECT_EQ(strlen(msg), len);
    seen.emplace_back(msg, len);
}

TEST_F(CtrlLink, OwnPathNamesPidAndCounterAndExistsWhileOpen)
{
    // The client's own socket lives at /tmp/orv_ctrl_<pid>-<counter>, and the file exists while
    // the connection is open.
    std::string prefix = "/tmp/orv_ctrl_" + std::to_string(getpid()) + "-";
    std::string first = ctrl->own_addr.sun_path;
    EXPECT_EQ(first.rfind(prefix, 0), 0u);
    EXPECT_TRUE(std::filesystem::is_socket(first));
    EXPECT_EQ(std::string(ctrl->peer_addr.sun_path), daemon_path);

    orv_ctrl *second = orv_ctrl_open(daemon_path.c_str());
    ASSERT_NE(second, nullptr);
    // Each open takes the next counter value.
    EXPECT_EQ(counter_of(second), counter_of(ctrl) + 1);
    std::string second_path = second->own_addr.sun_path;
    orv_ctrl_close(second);
    // Closing removes the client's own socket file.
    EXPECT_FALSE(std::filesystem::exists(second_path));

    // A failed connect still uses up a number and leaves no file.
    EXPECT_EQ(orv_ctrl_open((dir / "absent").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(prefix + std::to_string(counter_of(ctrl) + 2)));
    orv_ctrl *third = orv_ctrl_open(daemon_path.c_str());
    ASSERT_NE(third, nullptr);
    // The failed open used counter + 2, so the next successful one gets counter + 3.
    EXPECT_EQ(counter_of(third), counter_of(ctrl) + 3);
    orv_ctrl_close(third);
}

TEST_F(CtrlLink, RequestSendsExactBytesAndTakesTheReply)
{
    answer("reply");
    char reply[64];
    size_t len = sizeof reply;
    ASSERT_EQ(orv_ctrl_request(ctrl, "STATUS", 6, reply, &len, nullptr), 0);
    EXPECT_EQ(std::string(reply, len), "reply");
    // The daemon sees exactly the six bytes given, with no terminator or line feed added.
    EXPECT_EQ(last_command(), "STATUS");
}

TEST_F(CtrlLink, EmptyDatagramIsAnEmptyReply)
{
    answer("");
    char reply[16];
    size_t len = sizeof reply;
    ASSERT_EQ(orv_ctrl_request(ctrl, "PING", 4, reply, &len, nullptr), 0);
    // A zero-length datagram is a valid reply and sets len to 0.
    EXPECT_EQ(len, 0u);
}

TEST_F(CtrlLink, UnsolicitedMessagesGoToTheCallbackBeforeTheReply)
{
    seen.clear();
    answer("<2>short");
    answer("<3>exactly16byte"); // as long as the buffer offered: loses its last byte
    answer("the reply");
    char reply[17];
    // Only 16 of the 17 bytes are offered, so a message cut to the buffer still has room for its
    // terminator. The 9-byte reply fits whole.
    size_t len = 16;
    ASSERT_EQ(orv_ctrl_request(ctrl, "SCAN", 4, reply, &len, collect), 0);
    EXPECT_EQ(std::string(reply, len), "the reply");
    // The two '<'-prefixed datagrams reach the callback in arrival order, and the request still
    // returns the plain reply that follows them.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "<2>short");
    EXPECT_EQ(seen[1], "<3>exactly16byt");
}

TEST_F(CtrlLink, UnsolicitedMessagesWithoutCallbackAreDropped)
{
    answer("<1>event");
    answer("reply");
    char reply[32];
    size_t len = sizeof reply;
    ASSERT_EQ(orv_ctrl_request(ctrl, "SCAN", 4, reply, &len, nullptr), 0);
    EXPECT_EQ(std::string(reply, len), "reply");
}

// Events that keep coming do not stretch the wait: the limit counts from
// the send. Without that, this request would wait as long as they come.
TEST_F(CtrlLink, EventsWithoutAReplyDoNotProlongTheWait)
{
    seen.clear();
    std::atomic<bool> stop{false};
    // Sends an event every 100 ms, for about 6 s at most. It stops early once stop is set after
    // the request returns.
    std::thread events([&] {
        for (int i = 0; i < 60 && !stop; ++i) {
            answer("<2>still here");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    char reply[64];
    size_t len = sizeof reply;
    auto start = std::chrono::steady_clock::now();
    int ret = orv_ctrl_request(ctrl, "STATUS", 6, reply, &len, collect);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    events.join();
    // -2 is the result when only events arrive before the limit runs out.
    EXPECT_EQ(ret, -2);
    EXPECT_GE(seen.size(), 5u); // they did arrive meanwhile
    // The wait is bounded by the library's timeout plus 1.5 s of slack, even though events kept
    // arriving.
    EXPECT_LT(waited, orv_ctrl_timeout_sec + 1.5);
}

TEST_F(CtrlLink, LongReplyIsCutToTheBuffer)
{
    answer(std::string(100, 'r'));
    char reply[10];
    size_t len = sizeof reply;
    ASSERT_EQ(orv_ctrl_request(ctrl, "MIB", 3, reply, &len, nullptr), 0);
    // A 100-byte reply fills all 10 bytes offered, and len reports 10.
    EXPECT_EQ(len, 10u);
}

TEST_F(CtrlLink, AttachAcceptsOnlyExactOk)
{
    struct Case {
        std::vector<std::string> answers;
        int result;
    };
    // Each case queues its datagrams and then makes one attach. Only a reply of exactly "OK\n"
    // counts as success.
    const std::vector<Case> cases = {
        {{"OK\n"}, 0},
        {{"OK"}, -1},
        {{"FAIL\n"}, -1},
        {{"OK\nand more"}, -1},   // cut to 10 bytes, still not "OK\n"
        {{"<2>OK\n", "OK\n"}, 0}, // the event is dropped, not taken as the answer
        {{"<2>event", "FAIL\n"}, -1},
    };
    for (const auto &c : cases) {
        for (const auto &a : c.answers)
            answer(a);
        EXPECT_EQ(orv_ctrl_attach(ctrl), c.result) << c.answers.back();
        EXPECT_EQ(last_command(), "ATTACH");
        // Nothing may remain queued after a case, so leftovers from one case cannot answer the
        // next.
        EXPECT_EQ(orv_ctrl_pending(ctrl), 0);
    }
    answer("OK\n");
    EXPECT_EQ(orv_ctrl_detach(ctrl), 0);
    EXPECT_EQ(last_command(), "DETACH");
}

TEST_F(CtrlLink, PendingAndReceive)
{
    EXPECT_EQ(orv_ctrl_pending(ctrl), 0);
    answer("<2>CTRL-EVENT-CONNECTED - up");
    // pending reports 1 while a datagram is waiting.
    EXPECT_EQ(orv_ctrl_pending(ctrl), 1);
    char buf[8];
    size_t len = sizeof buf;
    ASSERT_EQ(orv_ctrl_recv(ctrl, buf, &len), 0);
    // The datagram is cut to the 8-byte buffer with no room kept for a terminator. The rest is
    // gone, because pending reads 0 afterwards.
    EXPECT_EQ(std::string(buf, len), "<2>CTRL-");
    EXPECT_EQ(orv_ctrl_pending(ctrl), 0);
    // get_fd exposes the same socket the link uses, so callers can poll it.
    EXPECT_EQ(orv_ctrl_get_fd(ctrl), ctrl->sock);
}

TEST_F(CtrlLink, DaemonGoneAfterConnectFailsTheSendAtOnce)
{
    // With the daemon socket closed and unlinked, the send fails at once with -1, and len keeps
    // the size it was given.
    close(daemon);
    unlink(daemon_path.c_str());
    daemon = -1;
    char reply[8];
    size_t len = sizeof reply;
    EXPECT_EQ(orv_ctrl_request(ctrl, "PING", 4, reply, &len, nullptr), -1);
    EXPECT_EQ(len, sizeof reply);
}

TEST(CtrlLinkPath, DaemonPathIsCutTo107Characters)
{
    ScratchDir dir("ctrl-long");
    // base ends with a separator. The padding makes the name exactly 107 characters long, the most
    // sun_path holds with its terminator.
    std::string base = (dir / "").string();
    std::string name107 = base + std::string(107 - base.size(), 's');
    int daemon = bound_socket(name107);
    // Characters past 107 are dropped, so the client connects to name107 itself.
    orv_ctrl *ctrl = orv_ctrl_open((name107 + "tail").c_str());
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(std::string(ctrl->peer_addr.sun_path), name107);
    orv_ctrl_close(ctrl);
    close(daemon);
}

// A socket file left at our own next path by a dead process of the same id
// is cleared; a live one or another kind of file is not touched.
TEST(CtrlLinkPath, StaleOwnSocketIsReplacedLiveOneIsNot)
{
    ScratchDir dir("ctrl-stale");
    std::string daemon_path = (dir / "wlan0").string();
    int daemon = bound_socket(daemon_path);
    orv_ctrl *probe = orv_ctrl_open(daemon_path.c_str());
    ASSERT_NE(probe, nullptr);
    // Finds the next counter so that files can be planted at the paths the next opens will choose.
    int next = counter_of(probe) + 1;
    orv_ctrl_close(probe);
    auto own = [](int n) {
        return "/tmp/orv_ctrl_" + std::to_string(getpid()) + "-" + std::to_string(n);
    };

    int stale = bound_socket(own(next));
    close(stale); // the file stays, nobody is behind it
    // The open clears the dead socket file and binds its own socket at that same path.
    orv_ctrl *ctrl = orv_ctrl_open(daemon_path.c_str());
    ASSERT_NE(ctrl, nullptr) << strerror(errno);
    EXPECT_EQ(std::string(ctrl->own_addr.sun_path), own(next));
    orv_ctrl_close(ctrl);

    int live = bound_socket(own(next + 1));
    // A socket that is still bound there makes the open fail with EADDRINUSE and leaves the file
    // in place.
    EXPECT_EQ(orv_ctrl_open(daemon_path.c_str()), nullptr);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_TRUE(std::filesystem::is_socket(own(next + 1)));
    close(live);
    unlink(own(next + 1).c_str());

    kit_test::write_file(own(next + 2), "not a socket");
    // A regular file at the path makes the open fail, and the file is neither removed nor
    // rewritten.
    EXPECT_EQ(orv_ctrl_open(daemon_path.c_str()), nullptr);
    EXPECT_EQ(kit_test::read_file(own(next + 2)), "not a socket");
    unlink(own(next + 2).c_str());
    close(daemon);
}

} // namespace
