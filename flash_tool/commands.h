// One function per norflash command; each returns the exit status.
#pragma once

#include "session.h"

int cmd_info(const Run &run);
int cmd_write_image(const Run &run);
int cmd_read_image(const Run &run);
int cmd_verify_image(const Run &run);
int cmd_write(const Run &run);
int cmd_read(const Run &run);
int cmd_erase(const Run &run);
int cmd_recover(const Run &run);
