/*
 * Both descriptors start at -1, which no open descriptor can equal.
 */
#include "daemon/daemon_state.h"

int epoll_descriptor = -1;
int audit_descriptor = -1;
