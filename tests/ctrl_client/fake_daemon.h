// A recording stand-in for the daemon, run on a thread of the test: it binds a
// datagram socket, keeps every command byte for byte (secrets unmasked, as
// orvd-sim's log never shows them) and answers each one at once: "OK\n" to
// ATTACH and DETACH, "PONG\n" to PING, "reply to <command>\n" to anything
// else. Faults (silence, odd replies, events, going away) are orvd-sim's
// steering's job.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kit_test
{

class FakeDaemon
{
  public:
    explicit FakeDaemon(std::filesystem::path path);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon &) = delete;
    FakeDaemon &operator=(const FakeDaemon &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // Every command received so far, in order. A command is kept before it
    // is answered, so a client that got its reply finds it here.
    std::vector<std::string> commands();

  private:
    void serve();

    std::filesystem::path path_;
    int sock_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::mutex mu_;
    std::vector<std::string> log_;
    std::thread thread_;
};

} // namespace kit_test
