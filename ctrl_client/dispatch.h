// The dispatcher: finds the command word in the command table and runs its
// family routine. It sits above the table; nothing below calls back into it.
#pragma once

#include "ctrl_link.h"

// Runs the command named (by prefix, any case) by words[0] with the words
// after it, or prints why none ran. count counts words[0].
void dispatch_command(orv_ctrl *connection, int count, char *words[]);
