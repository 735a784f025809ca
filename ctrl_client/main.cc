// orvctl: control client of the orvd supplicant daemon.
#include "dispatch.h"
#include "end_signals.h"
#include "events.h"
#include "interactive.h"
#include "job_control.h"
#include "os_layer.h"
#include "session.h"
#include "texts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace
{

void print_usage()
{
    fputs(usage_text, stdout);
    fputs(command_help_text, stdout);
}

// Takes the first socket (or entry of unreported type) in socket_dir.
void choose_first_interface()
{
    DIR *dir = opendir(socket_dir);
    if (dir == nullptr)
        return;
    while (const dirent *ent = readdir(dir)) {
        if (ent->d_type != DT_UNKNOWN && ent->d_type != DT_SOCK)
            continue;
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0)
            continue;
        printf("Selected interface '%s'\n", ent->d_name);
        iface_name = strdup(ent->d_name);
        break;
    }
    closedir(dir);
}

// Returns false when the program must stop (one-shot or action mode).
bool connect_to_daemon(const char *global_path, bool interactive)
{
    if (global_path != nullptr) {
        if (connect_path(global_path) != nullptr)
            return true;
        perror("Failed to connect to orvd - orv_ctrl_open");
        return false;
    }
    bool warned = false;
    for (;;) {
        if (iface_name == nullptr) {
            errno = ENOENT;
            choose_first_interface();
        }
        if (connect_iface(iface_name) != nullptr) {
            if (warned)
                printf("Connection established.\n");
            return true;
        }
        if (!interactive) {
            perror("Failed to connect to orvd - orv_ctrl_open");
            return false;
        }
        if (!warned) {
            printf("Could not connect to orvd - re-trying\n");
            fflush(stdout);
            warned = true;
        }
        osl_sleep(1, 0);
    }
}

// The pid file written by this process; a file it did not write (a running
// monitor's, say) is never removed.
const char *own_pid_file = nullptr;

void client_cleanup()
{
    block_end_signals();
    drop_connection();
    if (own_pid_file != nullptr)
        osl_daemonize_end(own_pid_file);
    osl_program_deinit();
}

// The background process works from "/": relative action and pid file paths
// are resolved against the directory the user started it from.
void keep_paths_valid_in_background()
{
    static char *abs_action = nullptr;
    static char *abs_pidfile = nullptr;
    if (action_path != nullptr && action_path[0] != '/' &&
        (abs_action = osl_abs_path(action_path)) != nullptr)
        action_path = abs_action;
    if (pidfile_path != nullptr && pidfile_path[0] != '/' &&
        (abs_pidfile = osl_abs_path(pidfile_path)) != nullptr)
        pidfile_path = abs_pidfile;
}

// Early end after the connection is open: nothing of ours is left behind.
[[noreturn]] void fail_after_connect()
{
    free(iface_name);
    iface_name = nullptr;
    client_cleanup();
    exit(255);
}

} // namespace

int main(int argc, char *argv[])
{
    if (osl_program_init() != 0)
        return 255;
    handle_alarm();

    bool daemonize = false;
    const char *global_path = nullptr;
    int c;
    while ((c = getopt(argc, argv, "a:Bg:hi:p:P:v")) != -1) {
        switch (c) {
        case 'a':
            action_path = optarg;
            break;
        case 'B':
            daemonize = true;
            break;
        case 'g':
            global_path = optarg;
            break;
        case 'h':
            print_usage();
            return 0;
        case 'i':
            free(iface_name);
            iface_name = strdup(optarg);
            break;
        case 'p':
            socket_dir = optarg;
            break;
        case 'P':
            pidfile_path = optarg;
            break;
        case 'v':
            printf("%s\n", version_banner);
            return 0;
        default:
            print_usage();
            return 255;
        }
    }

    // Refused before anything starts: root's monitor must not be led by a
    // link in a folder anyone can write to into overwriting another file.
    if (daemonize && pidfile_path != nullptr) {
        if (const char *why = osl_pid_file_refusal(pidfile_path)) {
            fprintf(stderr, "Refusing pid file '%s': %s\n", pidfile_path, why);
            free(iface_name);
            return 1;
        }
    }

    bool interactive = optind >= argc && action_path == nullptr;
    if (interactive)
        printf("%s\n\n%s\n\n", version_banner, licence_notice);

    if (!connect_to_daemon(global_path, interactive)) {
        free(iface_name);
        return 255;
    }

    install_end_handlers();

    // A monitor refused by the daemon ends; one the daemon was too busy to
    // answer goes on and tries again at each keep-alive, as the shell does.
    if ((interactive || action_path != nullptr) && attach_or_warn() == -1 && !interactive)
        fail_after_connect();

    if (daemonize) {
        keep_paths_valid_in_background();
        fflush(stdout);
        if (osl_daemonize(pidfile_path) != 0)
            fail_after_connect();
        if (pidfile_path != nullptr) {
            own_pid_file = pidfile_path;
            note_own_pid_file(own_pid_file);
        }
    }
    // A signal may end the program from its handler, past stdio.
    fflush(stdout);

    if (interactive)
        interactive_loop();
    else if (action_path != nullptr)
        action_loop();
    else
        dispatch_command(conn, argc - optind, argv + optind);

    free(iface_name);
    iface_name = nullptr;
    client_cleanup();
    return 0;
}
