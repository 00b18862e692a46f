#include "xdgfixture.h"
