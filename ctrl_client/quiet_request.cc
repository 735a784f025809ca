/*
 * Switches to keep_output for one request, then restores whichever sink was set before.
 */
#include "quiet_request.h"

#include "session.h"

bool quiet_request(const char *text, std::string *reply)
{
    output_sink before = set_output(keep_output);
    bool ok = request(text, reply) == 0;
    set_output(before);
    return ok;
}
