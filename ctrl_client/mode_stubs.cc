/*
 * Either mode prints that it is unavailable in this build and exits with 255.
 */
#include "events.h"
#include "interactive.h"

#include <cstdio>
#include <cstdlib>

void interactive_loop()
{
    printf("Interactive mode is not available in this build.\n");
    exit(255);
}

void alarm_tick(int) {}

void action_loop()
{
    printf("Action mode is not available in this build.\n");
    exit(255);
}
