/*
 * Checks command-word completion at three levels: the readline-style generator that is called with
 * a rising state number, the whole-line completer that only completes the first word, and the
 * argument candidates drawn from the help texts. It also checks that every word in the command
 * table has its own line in the help text. The helpers turn the C results into vectors and free
 * each returned string, because the caller owns what the completion functions return.
 */
#include "arg_completion.h"
#include "command_table.h"
#include "completion.h"
#include "texts.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Calls the generator with state 0, 1, 2, ... until it returns null, and frees each word after
// copying it.
std::vector<std::string> generate(const char *text)
{
    std::vector<std::string> out;
    for (int state = 0;; ++state) {
        char *w = command_name_generator(text, state);
        if (w == nullptr)
            break;
        out.emplace_back(w);
        free(w);
    }
    return out;
}

// The help lists every word that dispatch and completion know, each at the
// start of its own line.
TEST(Completion, EveryCommandWordIsInTheHelp)
{
    const std::string help = command_help_text;
    for (const auto &e : command_table) {
        SCOPED_TRACE(e.word);
        // The pattern is a newline, two spaces, the word and a space, so a word counts only where
        // it opens an indented help line. A mention inside another word's description is not
        // enough.
        EXPECT_NE(help.find("\n  " + std::string(e.word) + " "), std::string::npos);
    }
}

TEST(Completion, GeneratorOffersMatchingWordsInTableOrderAnyCase)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(generate("p"),
              (V{"ping", "pmksa", "preauthenticate", "password", "pin", "passphrase"}));
    EXPECT_EQ(generate("ST"), (V{"status", "stakey-request", "stkstart"}));
    EXPECT_EQ(generate("interface_"), (V{"interface_add", "interface_remove"}));
    EXPECT_EQ(generate("xyz"), V{});
    // Empty text is a prefix of every entry, so each table word is offered.
    EXPECT_EQ(generate("").size(), 41u);
    // Starting again with state 0 begins at the first entry.
    EXPECT_EQ(generate("quit"), V{"quit"});
    // This generator offers nothing at state 0, even for text that does have matches.
    EXPECT_EQ(no_match_generator("st", 0), nullptr);
}

// Completes text as if it began at column start with the cursor at its end. The null-terminated
// array is flattened, and each entry and the array itself are freed. A null result gives an empty
// list.
std::vector<std::string> line_matches(const char *text, int start)
{
    std::vector<std::string> out;
    char **m = complete_line(text, start, start + static_cast<int>(strlen(text)));
    if (m == nullptr)
        return out;
    for (char **p = m; *p != nullptr; ++p) {
        out.emplace_back(*p);
        free(*p);
    }
    free(m);
    return out;
}

TEST(Completion, OnlyTheFirstWordOfTheLineCompletes)
{
    using V = std::vector<std::string>;
    // Readline puts the common part first, then the matches.
    EXPECT_EQ(line_matches("get_", 0), (V{"get_", "get_network", "get_capability"}));
    // A single match comes back alone, without a separate common-part entry.
    EXPECT_EQ(line_matches("scan_", 0), (V{"scan_results"}));
    // Any start other than 0 puts the text after the first word of the line, so no command word is
    // offered.
    EXPECT_EQ(line_matches("scan_", 1), V{});
    EXPECT_EQ(line_matches("status", 7), V{});
}

// Positions whose candidates come from the help texts, so no daemon is asked.
TEST(Completion, ArgumentWordsAreCountedAsTheShellSplitsTheLine)
{
    // Asks for the candidates with the cursor at the very end of the line.
    auto at_end = [](const std::string &line) {
        return argument_candidates(line.c_str(), static_cast<int>(line.size()));
    };
    const auto variables = at_end("set_network 0 ");
    ASSERT_NE(std::find(variables.begin(), variables.end(), "ssid"), variables.end());
    // The quoted id with a blank in it counts as one word, so the cursor is still at the
    // variable-name position.
    EXPECT_EQ(at_end("set_network \"my id\" "), variables);
    // An upper-case abbreviation and doubled blanks still count the words the same way.
    EXPECT_EQ(at_end("SET_NET  \"a  b\"  "), variables);
    EXPECT_EQ(at_end("get_network \"x y\" "), variables);
    // Once a variable name is given, the value position has no help-text candidates.
    EXPECT_EQ(at_end("set_network \"my id\" ssid "), std::vector<std::string>{});
    EXPECT_EQ(at_end("status "), std::vector<std::string>{});
}

} // namespace
