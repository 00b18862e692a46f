#include "platform/urlschemeregistry.h"
