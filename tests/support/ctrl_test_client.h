// A minimal control-socket client for tests of the stand-in daemon, written
// from the socket calls up so that they depend on nothing of orvctl.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit_test
{

struct TestClient {
    int fd = -1;
    std::string own_path;            // removed by close_client
    std::vector<std::string> events; // unsolicited datagrams seen by request()

    TestClient() = default;
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;
    ~TestClient();
};

// Binds a datagram socket at own_path and connects it to daemon_path.
// Returns false (errno set) on failure.
bool open_client(TestClient &c, const std::string &own_path, const std::string &daemon_path);

// Closes the socket and removes its file.
void close_client(TestClient &c);

// Sends the bytes as one datagram. Returns false (errno set) if the send fails.
bool send_bytes(TestClient &c, std::string_view bytes);

// One datagram, or none if nothing comes within the time.
std::optional<std::string> receive(TestClient &c,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Sends a command and returns the first datagram that does not begin with
// "<"; datagrams that do are kept in c.events. None on time-out.
std::optional<std::string> request(TestClient &c, std::string_view cmd,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace kit_test
