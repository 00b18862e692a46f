#pragma once

#include "platform/diagnostics.h" // warnings: platform::warn()

#include <QLoggingCategory>

// Traces of the application shell, silent unless QT_LOGGING_RULES="schemora.app.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSchemoraApp)
