// Event messages from the daemon: reading what is waiting, and the action
// mode that runs an action file when the link comes up or goes down.
#pragma once

#include "ctrl_link.h"
#include "session.h"

#include <string_view>

extern int link_up; // 1 after a CONNECTED action ran, 0 after a DISCONNECTED one
extern int link_id; // network id of the last CONNECTED action; read only while link_up

// Most messages one drain_messages call reads, so that a daemon flooding
// events cannot keep the caller from its keyboard and its signals.
inline constexpr int drain_limit = 64;

// Reads the messages waiting on conn, at most drain_limit, and hands
// each to show as an event. Returns 1 when more may be waiting, else 0.
// Without a connection it makes one reconnect attempt instead.
int drain_messages();

// The action mode's sink: events go to handle_event, anything else is printed.
void action_output(out_kind kind, std::string_view text);

// Action-mode handling of one terminated message: runs the action file on
// link changes, sets quit_flag when the daemon terminates.
void handle_event(const char *text);

// 1 if text begins with prefix (case-sensitive), else 0.
int has_prefix(const char *text, const char *prefix);

// Runs program with the two arguments interface and event, and waits for it.
void run_action(const char *program, const char *interface, const char *event);

// The monitor: waits for events on conn and checks the daemon with PING after
// two quiet seconds, then, while not attached, tries ATTACH again. Returns
// when the daemon terminates or stops answering.
void action_loop();
