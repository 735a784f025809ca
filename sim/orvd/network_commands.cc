// Handlers for the network list, the response commands and the
// configuration file.
#include "command_handlers.h"
#include "config_file.h"
#include "link.h"
#include "networks.h"
#include "text_util.h"

#include <array>
#include <cstdio>

namespace
{

// The network named by a decimal id argument, or nullptr.
Network *network_arg(Iface &ifc, std::string_view arg)
{
    // Handlers for the network list, CTRL-RSP responses and the configuration file, turning
    // argument text into calls on the network list and the link. network_arg resolves a decimal
    // id; a bad number and an unknown id both give nullptr, and callers answer FAIL. Commands that
    // disable, remove or reload networks drop the link first when it is on an affected network.
    // SELECT_NETWORK and RECONFIGURE are the only ones here that bring the link back up.
    int id = 0;
    return parse_number(arg, id) ? find_network(ifc, id) : nullptr;
}

// Network variable a response command fills in; empty for one that is used
// once and not kept (the one-time password).
struct ResponseField {
    // The text before the first dash of a CTRL-RSP argument, such as PASSWORD.
    std::string_view field;
    std::string_view var;
};

// PASSWORD and NEW_PASSWORD both write the same variable; OTP is accepted but its value is
// dropped.
constexpr std::array<ResponseField, 6> response_fields = {{
    {"IDENTITY", "identity"},
    {"PASSWORD", "password"},
    {"NEW_PASSWORD", "password"},
    {"PIN", "pin"},
    {"OTP", ""},
    {"PASSPHRASE", "private_key_passwd"},
}};

} // namespace

std::string cmd_list_networks(Iface &ifc, std::string_view, const PeerAddr &)
{
    return list_networks_text(ifc);
}

std::string cmd_select_network(Iface &ifc, std::string_view args, const PeerAddr &)
{
    if (args == "any") {
        for (auto &n : ifc.networks)
            n.disabled = false;
    } else {
        Network *net = network_arg(ifc, args);
        if (net == nullptr)
            return reply_fail;
        for (auto &n : ifc.networks)
            n.disabled = &n != net;
    }
    // Lifts the hold set by DISCONNECT so that the connect below can take place.
    ifc.held_down = false;
    // The second network_arg call cannot give nullptr, because the same lookup succeeded above.
    // With "any" and no enabled network, link_candidate gives -1, and the reply is still OK with
    // no link.
    int id = args == "any" ? link_candidate(ifc) : network_arg(ifc, args)->id;
    if (id >= 0)
        link_connect(ifc, id);
    return reply_ok;
}

std::string cmd_enable_network(Iface &ifc, std::string_view args, const PeerAddr &)
{
    if (args == "all") {
        for (auto &n : ifc.networks)
            n.disabled = false;
        // Unlike SELECT_NETWORK, enabling never connects.
        return reply_ok;
    }
    Network *net = network_arg(ifc, args);
    if (net == nullptr)
        return reply_fail;
    net->disabled = false;
    return reply_ok;
}

std::string cmd_disable_network(Iface &ifc, std::string_view args, const PeerAddr &)
{
    // nullptr stands for "all", so the loop below then disables every network.
    Network *net = args == "all" ? nullptr : network_arg(ifc, args);
    if (args != "all" && net == nullptr)
        return reply_fail;
    for (auto &n : ifc.networks) {
        if (net != nullptr && &n != net)
            continue;
        n.disabled = true;
        // The link is dropped only when the network being disabled is the current one.
        if (n.id == ifc.current)
            link_disconnect(ifc, 3);
    }
    return reply_ok;
}

std::string cmd_add_network(Iface &ifc, std::string_view, const PeerAddr &)
{
    // The reply is just the new id. The new network starts disabled and has no variables.
    return std::to_string(add_network(ifc)) + "\n";
}

std::string cmd_remove_network(Iface &ifc, std::string_view args, const PeerAddr &)
{
    Network *net = args == "all" ? nullptr : network_arg(ifc, args);
    if (args != "all" && net == nullptr)
        return reply_fail;
    // gone is -1 for "all"; the lambda below then removes everything because net is nullptr.
    int gone = net ? net->id : -1;
    // For "all", the link drops whenever it is up; otherwise it drops only if the removed id is
    // the current one.
    if (ifc.current >= 0 && (net == nullptr || gone == ifc.current))
        link_disconnect(ifc, 3);
    std::erase_if(ifc.networks, [&](const Network &n) { return net == nullptr || n.id == gone; });
    return reply_ok;
}

std::string cmd_set_network(Iface &ifc, std::string_view args, const PeerAddr &)
{
    auto [id, rest] = split_word(args);
    auto [name, value] = split_word(rest);
    Network *net = network_arg(ifc, id);
    // A bad value leaves the network unchanged. For example, psk "\"short\"" fails because it has
    // 5 characters, fewer than 8.
    if (net == nullptr || !set_network_var(*net, name, value))
        return reply_fail;
    return reply_ok;
}

std::string cmd_get_network(Iface &ifc, std::string_view args, const PeerAddr &)
{
    auto [id, name] = split_word(args);
    Network *net = network_arg(ifc, id);
    // An unknown network and an unset variable both give FAIL.
    const std::string *value = net ? get_network_var(*net, name) : nullptr;
    if (value == nullptr)
        return reply_fail;
    // Secrets go in, never out.
    return is_secret_var(name) ? "*\n" : *value + "\n";
}

std::string cmd_bssid(Iface &ifc, std::string_view args, const PeerAddr &)
{
    auto [id, bssid] = split_word(args);
    Network *net = network_arg(ifc, id);
    // BSSID gets the same checks as SET_NETWORK bssid, so only six hex pairs or "any" are
    // accepted.
    if (net == nullptr || !set_network_var(*net, "bssid", bssid))
        return reply_fail;
    return reply_ok;
}

std::string cmd_ctrl_rsp(Iface &ifc, std::string_view args, const PeerAddr &)
{
    // <FIELD>-<id>:<value>
    size_t dash = args.find('-');
    // The first dash and the first colon are used, so the value may contain colons:
    // "PASSWORD-2:se:cret" gives field PASSWORD, id 2 and value se:cret.
    size_t colon = args.find(':');
    if (dash == std::string_view::npos || colon == std::string_view::npos || colon < dash)
        return reply_fail;
    std::string_view field = args.substr(0, dash);
    Network *net = network_arg(ifc, args.substr(dash + 1, colon - dash - 1));
    // The value is wrapped in quotes so that it is checked as a quoted string; a value holding a
    // double quote therefore fails.
    std::string value = "\"" + std::string(args.substr(colon + 1)) + "\"";
    for (const auto &f : response_fields) {
        if (f.field != field)
            continue;
        // An unknown network fails only for a known field; an unknown field falls through to FAIL
        // below.
        if (net == nullptr)
            return reply_fail;
        if (f.var.empty())
            return reply_ok;
        return set_network_var(*net, f.var, value) ? reply_ok : reply_fail;
    }
    return reply_fail;
}

std::string cmd_save_config(Iface &ifc, std::string_view, const PeerAddr &)
{
    return save_config(ifc) ? reply_ok : reply_fail;
}

std::string cmd_reconfigure(Iface &ifc, std::string_view, const PeerAddr &)
{
    if (ifc.conf_path.empty())
        return reply_fail;
    std::string why;
    // The current id is remembered before loading, so the link can be restored by id afterwards.
    int was = ifc.current;
    if (!load_config(ifc, why)) {
        std::fprintf(stderr, "orvd-sim: %s\n", why.c_str());
        return reply_fail;
    }
    // The link comes back up on the network of the same id, if there is one.
    if (was >= 0) {
        // Any link that was up is dropped. It is brought back only if the same id still exists, is
        // enabled and is not held down.
        link_disconnect(ifc, 3);
        if (!ifc.held_down && find_network(ifc, was) && !find_network(ifc, was)->disabled)
            link_connect(ifc, was);
    }
    return reply_ok;
}
