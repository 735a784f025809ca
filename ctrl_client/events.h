// Event messages from the daemon: reading what is waiting, and the action
// mode that runs an action file when the link comes up or goes down.
#pragma once

#include "ctrl_link.h"

extern int link_up; // 1 after a CONNECTED action ran, 0 after a DISCONNECTED one
extern int link_id; // network id of the last CONNECTED action, -1 without one

// Reads every message waiting on connection: prints each as a line (a line
// feed first when at_prompt), or hands it to handle_event in action mode.
// Without a connection it makes one reconnect attempt instead.
void drain_messages(orv_ctrl *connection, int at_prompt, int action);

// Action-mode handling of one terminated message: runs the action file on
// link changes, sets quit_flag when the daemon terminates.
void handle_event(const char *text);

// 1 if text begins with prefix (case-sensitive), else 0.
int has_prefix(const char *text, const char *prefix);

// Runs program with the two arguments interface and event, and waits for it.
void run_action(const char *program, const char *interface, const char *event);

// The monitor: waits for events on conn and checks the daemon with PING after
// two quiet seconds. Returns when the daemon terminates or stops answering.
void action_loop();
