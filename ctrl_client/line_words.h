// Splitting an input line of the shell into words, in place.
#pragma once

inline constexpr int max_line_words = 10;

// Blanks (only spaces) separate words. A word that begins with '"' runs at
// least to the last '"' of the rest of the line, then on to the next blank.
// The tenth word is left unterminated and takes the rest of the line, so a
// command gets at most nine arguments. Fills words and returns their count.
int split_line_words(char *line, char *words[max_line_words]);
