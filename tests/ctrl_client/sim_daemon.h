// orvd-sim started for one test, steered through its standard input.
#pragma once

#include "child.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kit_test
{

class SimDaemon
{
  public:
    // Serves the interfaces (default wlan0) in dir, logging what it receives.
    explicit SimDaemon(const std::filesystem::path &dir,
                       std::vector<std::string> ifaces = {"wlan0"},
                       std::vector<std::string> extra = {});
    // Sends a steering command and waits for its "ok" acknowledgement.
    bool steer(const std::string &line);
    // Waits until the daemon logged "recv IFACE TEXT" for this exact text
    // (at least `times` times).
    bool received(const std::string &iface, const std::string &text, double timeout_s = 30,
                  int times = 1);
    // Whether it logged that line so far (what it printed within a moment).
    bool has_received(const std::string &iface, const std::string &text);
    Child &child() { return child_; }

  private:
    Child child_;
    size_t ack_mark_ = 0;
};

} // namespace kit_test
