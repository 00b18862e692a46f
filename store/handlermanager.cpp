#include "store/handlermanager.h"
