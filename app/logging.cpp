/*
 * Defines the shell's log category with warnings as its default threshold.
 */
#include "app/logging.h"

Q_LOGGING_CATEGORY(lcSchemoraApp, "schemora.app", QtWarningMsg)
