/*
 * Keeps each network's variables as name/value pairs and checks every value against a per-variable
 * kind before storing it, as a configuration file would. set_network_var looks the name up in
 * var_rules, validates the value with value_fits, then overwrites an existing pair or appends a
 * new one. The getters return the value as written, while network_ssid and network_id_str turn a
 * quoted or hex value into plain text. list_networks_text builds the LIST_NETWORKS reply from the
 * list and the interface's current id.
 */
#include "networks.h"

#include "text_util.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace
{

enum class ValueKind {
    text,    // "string" or a hex string
    passkey, // "passphrase" of 8..63 characters, or 64 hex digits
    number,  // decimal
    words,   // blank-free tokens such as WPA-PSK or CCMP
    mac,     // six hex pairs
    quoted,  // "string" only
};

struct VarRule {
    std::string_view name;
    ValueKind kind;
};

// Any name missing from this table is refused by set_network_var.
constexpr std::array<VarRule, 26> var_rules = {{
    {"ssid", ValueKind::text},          {"psk", ValueKind::passkey},
    {"key_mgmt", ValueKind::words},     {"proto", ValueKind::words},
    {"pairwise", ValueKind::words},     {"group", ValueKind::words},
    {"auth_alg", ValueKind::words},     {"eap", ValueKind::words},
    {"identity", ValueKind::text},      {"anonymous_identity", ValueKind::text},
    {"password", ValueKind::text},      {"pin", ValueKind::text},
    {"ca_cert", ValueKind::quoted},     {"client_cert", ValueKind::quoted},
    {"private_key", ValueKind::quoted}, {"private_key_passwd", ValueKind::text},
    {"phase1", ValueKind::quoted},      {"phase2", ValueKind::quoted},
    {"id_str", ValueKind::quoted},      {"bssid", ValueKind::mac},
    {"priority", ValueKind::number},    {"scan_ssid", ValueKind::number},
    {"wep_key0", ValueKind::text},      {"wep_key1", ValueKind::text},
    {"wep_key2", ValueKind::text},      {"wep_key3", ValueKind::text},
}};

const VarRule *rule_for(std::string_view name)
{
    for (const auto &r : var_rules)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool is_quoted(std::string_view v)
{
    // Needs a quote at each end and none in between, so "\"\"" is an accepted empty string and
    // "\"a\"b\"" is refused.
    return v.size() >= 2 && v.front() == '"' && v.back() == '"' &&
           v.substr(1, v.size() - 2).find('"') == std::string_view::npos;
}

bool is_hex(std::string_view v)
{
    // Needs an even, non-zero count of hex digits, so "abc" fails.
    return !v.empty() && v.size() % 2 == 0 && std::all_of(v.begin(), v.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
    });
}

// No control byte; bytes above 0x7f are allowed (a quoted UTF-8 SSID, say),
// the other kinds' own checks keep them out of bare tokens.
bool printable(std::string_view v)
{
    return std::all_of(v.begin(), v.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) != 0x7f;
    });
}

bool value_fits(ValueKind kind, std::string_view v)
{
    // Empty values and control bytes are refused before any kind-specific check.
    if (v.empty() || !printable(v))
        return false;
    switch (kind) {
    case ValueKind::text:
        return is_quoted(v) || is_hex(v);
    case ValueKind::quoted:
        return is_quoted(v);
    case ValueKind::passkey:
        if (is_quoted(v))
            return v.size() - 2 >= 8 && v.size() - 2 <= 63;
        // A bare PSK must be exactly 64 hex digits.
        return v.size() == 64 && is_hex(v);
    case ValueKind::number: {
        int n;
        return parse_number(v, n);
    }
    case ValueKind::words:
        return std::all_of(v.begin(), v.end(), [](char c) {
            // Spaces are allowed, so "WPA-PSK WPA-EAP" is stored as one value.
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ' ';
        });
    case ValueKind::mac:
        // The bssid kind also takes "any".
        return valid_mac(v) || v == "any";
    }
    return false;
}

std::string plain_text(const std::string *v)
{
    // An unset variable reads as empty text.
    if (v == nullptr)
        return {};
    if (is_quoted(*v))
        return v->substr(1, v->size() - 2);
    std::string out;
    // A value that is not quoted is decoded two hex digits at a time, so "6869" gives "hi".
    for (size_t i = 0; i + 1 < v->size(); i += 2)
        out += static_cast<char>(std::stoi(v->substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

Network *find_network(Iface &ifc, int id)
{
    for (auto &n : ifc.networks)
        if (n.id == id)
            return &n;
    return nullptr;
}

int add_network(Iface &ifc)
{
    Network n;
    // Ids come from a per-interface counter that only grows here, so two networks added this way
    // never share an id.
    n.id = ifc.next_id++;
    // A new network starts disabled, so it is not picked as a link candidate until it is enabled.
    n.disabled = true;
    ifc.networks.push_back(n);
    return n.id;
}

bool set_network_var(Network &net, std::string_view name, std::string_view value)
{
    const VarRule *rule = rule_for(name);
    if (rule == nullptr || !value_fits(rule->kind, value))
        return false;
    // Overwriting in place keeps the variable's original position; only new names are appended.
    for (auto &[k, v] : net.vars) {
        if (k == name) {
            v = value;
            return true;
        }
    }
    net.vars.emplace_back(name, value);
    return true;
}

const std::string *get_network_var(const Network &net, std::string_view name)
{
    for (const auto &[k, v] : net.vars)
        if (k == name)
            return &v;
    return nullptr;
}

std::string network_ssid(const Network &net)
{
    return plain_text(get_network_var(net, "ssid"));
}

std::string network_id_str(const Network &net)
{
    return plain_text(get_network_var(net, "id_str"));
}

std::string list_networks_text(const Iface &ifc)
{
    std::string out = "network id / ssid / bssid / flags\n";
    for (const auto &n : ifc.networks) {
        const std::string *bssid = get_network_var(n, "bssid");
        // The columns are tab-separated, and an unset bssid is shown as "any", for example
        // "0\tname\tany\t[CURRENT]".
        out += std::to_string(n.id) + "\t" + shown_name(network_ssid(n)) + "\t" +
               (bssid ? *bssid : "any") + "\t";
        if (n.id == ifc.current)
            out += "[CURRENT]";
        if (n.disabled)
            out += "[DISABLED]";
        out += "\n";
    }
    return out;
}
