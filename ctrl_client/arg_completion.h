// Completion of the arguments after the command word: network ids, variable
// names, interfaces and BSSIDs, as the command word needs them. The daemon is
// asked at the time of the completion; nothing is printed.
#pragma once

#include <string>
#include <vector>

// The candidates for the word that begins at start in line (the line being
// edited), each without a control character (C0, DEL, C1) as terminal text
// counts them: empty for a command word that takes none there, an argument
// position beyond those listed, a word that begins within another (after a
// break character other than a blank), no connection or a silent daemon.
std::vector<std::string> argument_candidates(const char *line, int start);

// Readline's match list for text, the word at start of the line being edited
// (rl_line_buffer), from argument_candidates; nullptr when none matches.
char **complete_argument(const char *text, int start);
