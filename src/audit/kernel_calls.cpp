/*
 * Fills the channel's table with the C library's socket calls.
 */
#include "audit/kernel_calls.h"

const kernel_calls real_kernel_calls = {::socket, ::sendto, ::recvfrom, ::poll, ::recvmmsg};
