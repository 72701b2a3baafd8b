#include "daemon/auditing.h"

#include "audit/audit_requests.h"
#include "daemon/fatal.h"

void take_over_auditing(audit_channel& channel, pid_t pid)
{
    if (int result = enable_auditing(channel, pid); result < 0)
        fatal("AUDIT_SET", -result);
}

void give_back_auditing(audit_channel& channel)
{
    if (int result = disable_auditing(channel); result < 0)
        fatal("AUDIT_SET", -result);
}
