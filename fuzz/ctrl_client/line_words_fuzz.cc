// split_line_words on arbitrary lines: the words lie inside the line in order,
// only blanks separating words are cut, nothing but blanks lies outside the
// words, a quoted word runs past the line's last quote, and the tenth word
// takes the rest of the line.
#include "line_words.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string original(reinterpret_cast<const char *>(data),
                               strnlen(reinterpret_cast<const char *>(data), size));
    // Exactly the line and its NUL on the heap, so that a step past it is caught.
    std::vector<char> line(original.begin(), original.end());
    line.push_back('\0');
    char *const begin = line.data();
    char *const end = begin + original.size();

    char *words[max_line_words];
    const int count = split_line_words(begin, words);
    if (count < 0 || count > max_line_words)
        abort();

    size_t at = 0; // first byte not yet accounted for
    for (int i = 0; i < count; i++) {
        if (words[i] < begin + at || words[i] >= end)
            abort();
        const size_t start = static_cast<size_t>(words[i] - begin);
        for (; at < start; at++)
            if (original[at] != ' ' || (line[at] != ' ' && line[at] != '\0'))
                abort();
        const size_t len = strlen(words[i]);
        if (len == 0 || words[i][0] == ' ' || original.compare(start, len, words[i]) != 0)
            abort();
        at = start + len;
        if (i == max_line_words - 1) {
            if (at != original.size()) // the rest of the line, unterminated
                abort();
            break;
        }
        // Only a quoted word may hold a blank, and only before its last quote.
        const std::string word(words[i], len);
        const size_t blank = word.find(' ');
        if (blank != std::string::npos && (word[0] != '"' || word.rfind('"') < blank))
            abort();
        if (word[0] == '"' && original.find('"', at) != std::string::npos)
            abort();
        if (at < original.size() && (original[at] != ' ' || line[at] != '\0'))
            abort();
    }
    if (count < max_line_words)
        for (; at < original.size(); at++)
            if (original[at] != ' ')
                abort();
    return 0;
}
