/*
 * Builds completion candidates for the word after a command word. The words before it are split,
 * the command is looked up, and its first_arg or second_arg column picks the source: the daemon's
 * LIST_NETWORKS or SCAN_RESULTS reply, a variable help text, or the sockets in socket_dir.
 * Candidates holding control characters are dropped. complete_argument hands the list to readline
 * through the file-level matches vector, which match_generator walks and which is emptied before
 * complete_argument returns, so the generator only works inside that call.
 */
#include "arg_completion.h"

#include "command_table.h"
#include "line_words.h"
#include "quiet_request.h"
#include "session.h"
#include "terminal_text.h"
#include "texts.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <readline/readline.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

namespace
{

// The first tab-separated column of every line after the header line.
std::vector<std::string> first_column(const std::string &reply)
{
    std::vector<std::string> out;
    // Starting after the first newline skips the header; a reply without one gives nothing. With
    // "id\tssid\n0\thome\n1\twork" the lines give 0 and 1.
    size_t at = reply.find('\n');
    while (at != std::string::npos && at + 1 < reply.size()) {
        size_t begin = at + 1;
        at = reply.find('\n', begin);
        std::string_view line(reply.data() + begin,
                              (at == std::string::npos ? reply.size() : at) - begin);
        line = line.substr(0, line.find('\t'));
        if (!line.empty())
            out.emplace_back(line);
    }
    return out;
}

std::vector<std::string> from_daemon(const char *command)
{
    std::string reply;
    if (!quiet_request(command, &reply))
        return {};
    return first_column(reply);
}

// The names of a variable help text: lines "  NAME (what it is)".
std::vector<std::string> help_variables(std::string_view text)
{
    std::vector<std::string> out;
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        // Only lines indented by exactly two blanks count, and the name must be followed by " (":
        // "  ssid (network name)" gives ssid, while a line without the parenthesis gives nothing.
        if (line.size() < 3 || line.substr(0, 2) != "  " || line[2] == ' ')
            continue;
        size_t end = line.find(' ', 2);
        if (end != std::string_view::npos && line.substr(end, 2) == " (")
            out.emplace_back(line.substr(2, end - 2));
    }
    return out;
}

bool is_socket(const char *dir, const dirent *ent)
{
    // When the directory entry reports DT_UNKNOWN, lstat decides instead, and it does not follow a
    // symbolic link to a socket.
    if (ent->d_type != DT_UNKNOWN)
        return ent->d_type == DT_SOCK;
    std::string path = std::string(dir) + "/" + ent->d_name;
    struct stat st {
    };
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::vector<std::string> interface_names()
{
    std::vector<std::string> out;
    DIR *dir = opendir(socket_dir);
    if (dir == nullptr)
        return out;
    while (const dirent *ent = readdir(dir))
        if (is_socket(socket_dir, ent))
            out.emplace_back(ent->d_name);
    closedir(dir);
    return out;
}

std::vector<std::string> candidates_of_kind(arg_kind kind)
{
    switch (kind) {
    case arg_kind::network_id:
        return from_daemon("LIST_NETWORKS");
    case arg_kind::network_variable:
        return help_variables(set_network_variables_text);
    case arg_kind::set_variable:
        return help_variables(set_variables_text);
    case arg_kind::interface:
        return interface_names();
    case arg_kind::bssid:
        return from_daemon("SCAN_RESULTS");
    case arg_kind::none:
        break;
    }
    return {};
}

// Readline shows and inserts a candidate as it is, and an id or BSSID with a
// control character in it is none the daemon could be given back: such a
// candidate is not offered.
std::vector<std::string> candidates_of(arg_kind kind)
{
    std::vector<std::string> out = candidates_of_kind(kind);
    std::erase_if(out, [](const std::string &c) { return escape_controls(c) != c; });
    return out;
}

std::vector<std::string> matches;
size_t next_match = 0;

char *match_generator(const char *text, int state)
{
    // Readline calls with state 0 for the first match and nonzero for each further one; each call
    // resumes at next_match and returns a malloc'd copy for readline to free, and nullptr ends the
    // list.
    if (state == 0)
        next_match = 0;
    size_t len = strlen(text);
    while (next_match < matches.size()) {
        const std::string &m = matches[next_match++];
        // The comparison ignores case, so "AA:" still offers lower-case BSSIDs.
        if (strncasecmp(m.c_str(), text, len) == 0)
            return strdup(m.c_str());
    }
    return nullptr;
}

} // namespace

std::vector<std::string> argument_candidates(const char *line, int start)
{
    if (line == nullptr || start <= 0 || static_cast<size_t>(start) > strlen(line) ||
        line[start - 1] != ' ')
        return {};
    // The words before the one being completed, split as the shell splits
    // them when the line runs (a quoted word with blanks is one).
    std::string before(line, static_cast<size_t>(start));
    char *words[max_line_words];
    // split_line_words takes a writable buffer, so the prefix is copied rather than splitting
    // rl_line_buffer in place.
    const int count = split_line_words(before.data(), words);
    if (count == 0)
        return {};
    const command_entry *cmd = find_command(words[0]);
    if (cmd == nullptr)
        return {};
    // count is the position of the word being completed: one word before it means the first
    // argument, two the second.
    switch (count) {
    case 1:
        return candidates_of(cmd->first_arg);
    case 2:
        return candidates_of(cmd->second_arg);
    default:
        return {};
    }
}

char **complete_argument(const char *text, int start)
{
    // matches must hold the candidates while rl_completion_matches calls match_generator, and it
    // is cleared afterwards so no list outlives this call; with no candidates readline is not
    // asked at all.
    matches = argument_candidates(rl_line_buffer, start);
    char **list = matches.empty() ? nullptr : rl_completion_matches(text, match_generator);
    matches.clear();
    return list;
}
