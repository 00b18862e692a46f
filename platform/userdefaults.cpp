#include "platform/userdefaults.h"
