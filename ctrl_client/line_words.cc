/*
 * Splits a shell line into words in place, writing NULs over the blanks that end words.
 */
#include "line_words.h"

#include <cstring>

int split_line_words(char *line, char *words[max_line_words])
{
    int count = 0;
    char *pos = line;
    for (;;) {
        while (*pos == ' ')
            pos++;
        if (*pos == '\0')
            break;
        words[count++] = pos;
        if (count == max_line_words)
            break;
        // The last quote in the whole rest is taken, so "a" b "c" d gives one word up to the final
        // quote, then d.
        if (*pos == '"') {
            char *last_quote = strrchr(pos, '"');
            if (last_quote != nullptr)
                pos = last_quote;
        }
        while (*pos != '\0' && *pos != ' ')
            pos++;
        if (*pos == ' ')
            *pos++ = '\0';
    }
    return count;
}
