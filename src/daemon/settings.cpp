/*
 * Defines the global settings object, starting from its members' in-class defaults.
 */
#include "daemon/settings.h"

daemon_settings settings;
