#include "store/urlhandler.h"
