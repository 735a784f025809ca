// Test fixture: a scratch directory, an orvd-sim serving sockets in it, and
// clients made on demand.
#pragma once

#include "ctrl_test_client.h"
#include "orvd_sim.h"
#include "process.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace orvd_sim_test
{

using kit_test::OrvdSim;
using kit_test::TestClient;

class OrvdSimTest : public ::testing::Test
{
  public:
    kit_test::ScratchDir dir{"orvdsim"};
    OrvdSim sim;
    int clients_made = 0;

    std::string run_dir() const { return (dir / "run").string(); }
    std::string sock(std::string_view name) const { return run_dir() + "/" + std::string(name); }

    // Starts the daemon with the given arguments, or by default one
    // interface wlan0 in run_dir() with the command log on, and waits until
    // it is ready.
    void start(std::vector<std::string> args = {"-i", "wlan0", "-e"})
    {
        args.insert(args.begin(), {"-p", run_dir()});
        sim.start(args, dir / "stderr");
        ASSERT_EQ(sim.next_line("ready"), "ready");
    }

    // A client connected to the socket of interface `name` (or to a path
    // beginning with '/').
    std::unique_ptr<TestClient> client(std::string_view name = "wlan0")
    {
        auto c = std::make_unique<TestClient>();
        std::string target = name.starts_with("/") ? std::string(name) : sock(name);
        std::string own = (dir / ("client-" + std::to_string(clients_made++))).string();
        EXPECT_TRUE(open_client(*c, own, target)) << "cannot connect to " << target;
        return c;
    }

    // Every daemon must end cleanly once its standard input closes, without a
    // word from the sanitizers.
    void TearDown() override
    {
        if (sim.started()) {
            sim.close_input();
            EXPECT_EQ(sim.wait_exit(), 0) << "orvd-sim did not end cleanly";
        }
        if (sim.err_path().empty())
            return;
        std::string err = kit_test::read_file(sim.err_path());
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }

    // Sends a command and returns the reply, failing the test on time-out.
    std::string ask(TestClient &c, std::string_view cmd)
    {
        auto r = request(c, cmd);
        EXPECT_TRUE(r.has_value()) << "no reply to '" << cmd << "'";
        return r.value_or("<no reply>");
    }
};

} // namespace orvd_sim_test
