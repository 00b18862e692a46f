#include "platform/jsonwriter.h"
