/*
 * /init of the user-mode Linux guest that norflash runs in: mounts what the
 * guest needs and runs the boot's script with the host's shell, then
 * powers the guest off.
 *
 *   /host    the host's root, read-only (hostfs): the host's programs and
 *            shared libraries, reached through the root's symbolic links
 *   /shared  the host folder named by orvshared= (hostfs, read-write)
 *   /jdisk   the second disk, ext4: norflash's journal
 *   /tmp     tmpfs
 *
 * orvscript= names the script, as the guest sees it.  Both come from the
 * kernel's command line, which hands unknown name=value words to /init in
 * its environment.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

static int mount_or_say(const char *source, const char *target, const char *type,
			unsigned long flags, const char *data)
{
	if (mount(source, target, type, flags, data) == 0)
		return 0;
	fprintf(stderr, "init: mounting %s: ", target);
	perror(NULL);
	return -1;
}

int main(void)
{
	const char *shared = getenv("orvshared");
	const char *script = getenv("orvscript");
	int status = 1;

	/* The kernel may have mounted devtmpfs on /dev already. */
	mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
	if (mount_or_say("proc", "/proc", "proc", 0, NULL) == 0 &&
	    mount_or_say("none", "/host", "hostfs", MS_RDONLY, "/") == 0 &&
	    shared && mount_or_say("none", "/shared", "hostfs", 0, shared) == 0 &&
	    mount_or_say("/dev/ubdb", "/jdisk", "ext4", 0, NULL) == 0 &&
	    mount_or_say("tmpfs", "/tmp", "tmpfs", 0, NULL) == 0 && script) {
		const pid_t pid = fork();
		if (pid == 0) {
			execl("/bin/sh", "sh", script, (char *)NULL);
			perror("init: /bin/sh");
			_exit(127);
		}
		/* Orphans come to us too; only the script's end counts. */
		for (pid_t done; pid > 0 && (done = wait(&status)) != pid;)
			if (done < 0)
				break;
	}
	printf("@@ init done %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128);
	fflush(stdout);
	sync();
	reboot(RB_POWER_OFF);
	return 0;
}
