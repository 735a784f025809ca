/*
 * Keeps per-interface overrides of a fixed set of SET variables and renders them, with link state,
 * as a MIB listing. Each entry in setting_rules gives a known name its default and an inclusive
 * range, and rule_for finds that entry by exact name. set_setting checks a value against its rule
 * before it touches ifc.settings, so that list only holds known names with in-range values.
 * setting_value prefers a stored entry and otherwise falls back to the rule's default, and
 * mib_text reads every number through it.
 */
#include "settings.h"

#include "text_util.h"

#include <array>

namespace
{

struct SettingRule {
    std::string_view name;
    int initial;
    int min;
    int max;
};

// Names match exactly, case included. A name missing from this table cannot be set, and it reads
// as 0. min and max are both allowed values.
constexpr std::array<SettingRule, 7> setting_rules = {{
    {"EAPOL::heldPeriod", 60, 0, 65535},
    {"EAPOL::authPeriod", 30, 0, 65535},
    {"EAPOL::startPeriod", 30, 0, 65535},
    {"EAPOL::maxStart", 3, 0, 65535},
    {"dot11RSNAConfigPMKLifetime", 43200, 1, 604800},
    {"dot11RSNAConfigPMKReauthThreshold", 70, 1, 100},
    {"dot11RSNAConfigSATimeout", 60, 1, 3600},
}};

const SettingRule *rule_for(std::string_view name)
{
    for (const auto &r : setting_rules)
        if (r.name == name)
            return &r;
    return nullptr;
}

} // namespace

int setting_value(const Iface &ifc, std::string_view name)
{
    for (const auto &[k, v] : ifc.settings)
        if (k == name)
            return v;
    const SettingRule *r = rule_for(name);
    return r ? r->initial : 0;
}

bool set_setting(Iface &ifc, std::string_view name, std::string_view value)
{
    const SettingRule *r = rule_for(name);
    int n = 0;
    // parse_number takes plain decimal digits only, so a negative value fails before the range
    // check. For example, "70000" for EAPOL::maxStart fails on max 65535, and "0" for
    // dot11RSNAConfigPMKLifetime fails on min 1.
    if (r == nullptr || !parse_number(value, n) || n < r->min || n > r->max)
        return false;
    // An existing entry is overwritten in place, so each name appears at most once in
    // ifc.settings.
    for (auto &[k, v] : ifc.settings) {
        if (k == name) {
            v = n;
            return true;
        }
    }
    ifc.settings.emplace_back(name, n);
    return true;
}

std::string mib_text(const Iface &ifc)
{
    // up needs a current network (current >= 0) and no logoff. It drives the RSNA enabled line,
    // the PAE state and the port status.
    bool up = ifc.current >= 0 && !ifc.logged_off;
    auto num = [&](std::string_view name) { return std::to_string(setting_value(ifc, name)); };
    std::string out;
    out += "dot11RSNAOptionImplemented=TRUE\n";
    out += "dot11RSNAPreauthenticationImplemented=TRUE\n";
    out += std::string("dot11RSNAEnabled=") + (up ? "TRUE" : "FALSE") + "\n";
    out += "dot11RSNAConfigPMKLifetime=" + num("dot11RSNAConfigPMKLifetime") + "\n";
    out += "dot11RSNAConfigPMKReauthThreshold=" + num("dot11RSNAConfigPMKReauthThreshold") + "\n";
    out += "dot11RSNAConfigSATimeout=" + num("dot11RSNAConfigSATimeout") + "\n";
    // Logged off gives 2 whatever the link state. Otherwise the state is 5 when up and 1 when not.
    out += std::string("dot1xSuppPaeState=") + (ifc.logged_off ? "2" : up ? "5" : "1") + "\n";
    out += "dot1xSuppHeldPeriod=" + num("EAPOL::heldPeriod") + "\n";
    out += "dot1xSuppAuthPeriod=" + num("EAPOL::authPeriod") + "\n";
    out += "dot1xSuppStartPeriod=" + num("EAPOL::startPeriod") + "\n";
    out += "dot1xSuppMaxStart=" + num("EAPOL::maxStart") + "\n";
    out += std::string("dot1xSuppSuppControlledPortStatus=") +
           (up ? "Authorized" : "Unauthorized") + "\n";
    return out;
}
