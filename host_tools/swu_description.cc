/*
 * Writes sw-description as one libconfig text, and every value goes through quoted() so that a
 * quote or backslash in it cannot end the string early.
 */
#include "swu_description.h"

namespace
{

// A libconfig string: quotes and backslashes escaped.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

std::string sw_description(const Description &d)
{
    std::string revisions;
    for (const std::string &r : d.revisions)
        revisions += (revisions.empty() ? " " : ", ") + quoted(r);
    std::string out = "software =\n{\n";
    out += "\tversion = " + quoted(d.version) + ";\n";
    out += "\thardware-compatibility: [" + revisions + " ];\n";
    out += "\timages: (\n\t\t{\n";
    out += "\t\t\tfilename = " + quoted(d.filename) + ";\n";
    out += "\t\t\ttype = \"norflash\";\n";
    out += "\t\t\tsha256 = " + quoted(d.sha256) + ";\n";
    out += "\t\t\tdevice = " + quoted(d.device) + ";\n";
    out += "\t\t}\n\t);\n};\n";
    return out;
}

bool plain_text(std::string_view text)
{
    // DEL counts as a control character too, while bytes from 0x80 up pass.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}
