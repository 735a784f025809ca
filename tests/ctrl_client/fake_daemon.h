// A scripted stand-in for the daemon, run on a thread of the test: it binds a
// datagram socket, logs every command with its sender, and answers with
// whatever the test's responder returns (nothing, a reply, events first...).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kit_test
{

struct Received {
    std::string command;
    std::string sender; // the client's socket path
};

// Datagrams to send back, in order, to the sender of a command.
using Responder = std::function<std::vector<std::string>(const Received &)>;

// Answers ATTACH and DETACH with "OK\n", PING with "PONG", anything else with
// "reply to <command>\n".
std::vector<std::string> plain_replies(const Received &r);

class FakeDaemon
{
  public:
    explicit FakeDaemon(std::filesystem::path path, Responder responder = plain_replies);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon &) = delete;
    FakeDaemon &operator=(const FakeDaemon &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::vector<Received> received();
    std::vector<std::string> commands();
    // Waits until at least n commands arrived; false after timeout_s.
    bool wait_for(size_t n, double timeout_s = 30);
    // Sends one datagram to a client path from the daemon's socket.
    bool send_to(const std::string &client, const std::string &bytes);
    // Closes the socket and removes its file, as a daemon that went away.
    void vanish();

  private:
    void serve();

    std::filesystem::path path_;
    Responder responder_;
    int sock_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Received> log_;
    std::thread thread_;
};

} // namespace kit_test
